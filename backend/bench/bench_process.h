// Helpers of the benchmarks that run the application's own executables: a private
// Xvfb display for the desktop window, a child process on pipes, a starter of timed
// whole processes, a fresh home folder, the median and range of a few figures, and
// files read and written whole.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace quillory::bench {

// Starts Xvfb on a free display number and points DISPLAY at it, unless a display is
// already set; stops it again on destruction. `ok()` is false when it could not start.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    const char* display = getenv("DISPLAY");
    if (display != nullptr && display[0] != '\0') return;
    int ready[2];
    if (pipe(ready) != 0) {
      pid_ = -1;
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char number[32] = {};
    const ssize_t n = read(ready[0], number, sizeof number - 1);
    close(ready[0]);
    if (n <= 0) {
      stop();
      return;
    }
    const std::string name = ":" + std::string(number, strcspn(number, "\n"));
    setenv("DISPLAY", name.c_str(), 1);
  }
  ~PrivateDisplay() { stop(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return pid_ >= 0; }

 private:
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = pid_ == 0 ? 0 : -1;
  }
  pid_t pid_ = 0;  // 0: a display was already set
};

// A temporary home folder, removed on destruction.
class TempHome {
 public:
  TempHome() {
    char tmpl[] = "/tmp/quillory-bench-home-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `binary` started in its own process group with HOME set to `home` (the XDG folders
// unset), its standard input and output on pipes; standard error goes where
// `stderr_to_stdout` says: into the output pipe, or to /dev/null.
class Child {
 public:
  Child(const std::string& binary, const std::string& home, bool stderr_to_stdout) {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      if (stderr_to_stdout) {
        dup2(out[1], STDERR_FILENO);
      } else {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
      }
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      setenv("HOME", home.c_str(), 1);
      for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        unsetenv(var);
      }
      execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    close_input();
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = write(in_, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }

  // The next line of output without its line break; false at the end of the output
  // or when the output stays silent for `timeout_ms`.
  bool read_line(std::string& line, int timeout_ms = 60000) {
    for (;;) {
      const size_t nl = buffer_.find('\n', scanned_);
      if (nl != std::string::npos) {
        line.assign(buffer_, 0, nl);
        buffer_.erase(0, nl + 1);
        scanned_ = 0;
        return true;
      }
      scanned_ = buffer_.size();
      pollfd ready{out_, POLLIN, 0};
      if (poll(&ready, 1, timeout_ms) <= 0) return false;
      char chunk[1 << 16];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  size_t scanned_ = 0;
};

// One timed whole process: wall time from its fork to its reaping and to the first
// byte it wrote, the kernel's count of its peak resident memory, its exit status (-1:
// it did not exit normally or could not be started) and what it wrote on its standard
// output.
struct Run {
  double ms = -1;
  double first_output_ms = -1;
  double peak_mb = 0;
  int status = -1;
  std::string out;
};

// Starts the timed processes. The kernel counts in a process's peak memory what it
// held before exec, which for a child of a benchmark is the benchmark itself (the
// notes it wrote, the corpus it holds). So the processes are started by a small
// helper forked before any of that, which keeps nothing of theirs: it streams each
// one's standard input to it from a file through a pipe, and its standard output
// through a pipe into a file, noting when the first byte came. Create it first thing
// in main.
class Spawner {
 public:
  Spawner() {
    int request[2];
    int reply[2];
    if (pipe(request) != 0 || pipe(reply) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(request[1]);
      close(reply[0]);
      serve(request[0], reply[1]);
      _exit(0);
    }
    close(request[0]);
    close(reply[1]);
    to_ = request[1];
    from_ = reply[0];
  }
  ~Spawner() {
    if (pid_ <= 0) return;
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  Spawner(const Spawner&) = delete;
  Spawner& operator=(const Spawner&) = delete;

  // The peak memory of the helper, below which no figure can read.
  double floor_mb() const { return floor_mb_; }

  // Runs `argv` (looked up on PATH) with HOME at `home` (the XDG folders unset), `input` on its
  // standard input and its output in a file under `scratch`, read back into Run::out; its
  // standard error goes to /dev/null.
  Run run(const std::vector<std::string>& argv, const std::string& home, const std::string& input,
          const std::string& scratch) {
    const std::string in_path = scratch + "/stdin";
    const std::string out_path = scratch + "/stdout";
    std::ofstream(in_path, std::ios::binary) << input;
    Run run = run_files(argv, home, in_path, out_path);
    std::ifstream out(out_path, std::ios::binary);
    run.out.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
    std::remove(out_path.c_str());
    return run;
  }

  // The same with the standard input read from the file `input_path` and the output
  // left in the file `output_path` (Run::out stays empty): for inputs and outputs of
  // many megabytes.
  Run run_files(const std::vector<std::string>& argv, const std::string& home,
                const std::string& input_path, const std::string& output_path) {
    Run run;
    std::string message = home + '\0' + input_path + '\0' + output_path + '\0';
    for (const std::string& a : argv) message += a + '\0';
    const auto size = static_cast<uint32_t>(message.size());
    double answer[5];
    if (write(to_, &size, sizeof size) != sizeof size ||
        write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
        read(from_, answer, sizeof answer) != sizeof answer) {
      return run;
    }
    run.ms = answer[0];
    run.first_output_ms = answer[1];
    run.peak_mb = answer[2];
    run.status = static_cast<int>(answer[3]);
    floor_mb_ = answer[4];
    return run;
  }

 private:
  static double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  // Feeds the child's input and drains its output until it closes its output.
  // Answers the time of the first output byte, or -1.
  static double relay(int in_file, int to_child, int from_child, int out_file,
                      std::chrono::steady_clock::time_point start) {
    std::vector<char> in_buffer(1 << 18);
    std::vector<char> out_buffer(1 << 18);
    size_t pending = 0;
    size_t sent = 0;
    bool input_done = false;
    double first = -1;
    fcntl(to_child, F_SETFL, O_NONBLOCK);
    for (;;) {
      if (!input_done && sent == pending) {
        const ssize_t n = read(in_file, in_buffer.data(), in_buffer.size());
        if (n <= 0) {
          input_done = true;
          close(to_child);
          to_child = -1;
        } else {
          pending = static_cast<size_t>(n);
          sent = 0;
        }
      }
      pollfd fds[2] = {{from_child, POLLIN, 0}, {to_child, POLLOUT, 0}};
      if (poll(fds, input_done ? 1 : 2, -1) < 0) return first;
      if (!input_done && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = write(to_child, in_buffer.data() + sent, pending - sent);
        if (n > 0) {
          sent += static_cast<size_t>(n);
        } else if (errno != EAGAIN) {
          // The child stopped reading: the rest of the input is dropped.
          input_done = true;
          close(to_child);
          to_child = -1;
        }
      }
      if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        const ssize_t n = read(from_child, out_buffer.data(), out_buffer.size());
        if (n <= 0) break;
        if (first < 0) first = ms_since(start);
        if (write(out_file, out_buffer.data(), static_cast<size_t>(n)) != n) break;
      }
    }
    if (to_child >= 0) close(to_child);
    return first;
  }

  static void serve(int from, int to) {
    // A child that stops reading its input must not end the helper.
    signal(SIGPIPE, SIG_IGN);
    for (uint32_t size; read(from, &size, sizeof size) == sizeof size;) {
      std::string message(size, '\0');
      if (read(from, message.data(), size) != static_cast<ssize_t>(size)) return;
      std::vector<char*> fields;
      for (size_t at = 0; at < message.size(); at = message.find('\0', at) + 1) {
        fields.push_back(message.data() + at);
      }
      double answer[5] = {-1, -1, 0, -1, 0};
      const int in_file = open(fields[1], O_RDONLY | O_CLOEXEC);
      const int out_file = open(fields[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      int in[2];
      int out[2];
      if (in_file >= 0 && out_file >= 0 && pipe2(in, O_CLOEXEC) == 0 &&
          pipe2(out, O_CLOEXEC) == 0) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
          signal(SIGPIPE, SIG_DFL);
          const int null = open("/dev/null", O_WRONLY);
          dup2(in[0], STDIN_FILENO);
          dup2(out[1], STDOUT_FILENO);
          dup2(null, STDERR_FILENO);
          setenv("HOME", fields[0], 1);
          for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            unsetenv(var);
          }
          std::vector<char*> args(fields.begin() + 3, fields.end());
          args.push_back(nullptr);
          execvp(args[0], args.data());
          _exit(127);
        }
        close(in[0]);
        close(out[1]);
        const double first = pid > 0 ? relay(in_file, in[1], out[0], out_file, start) : -1;
        close(out[0]);
        int status = 0;
        rusage usage{};
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
          answer[0] = ms_since(start);
          answer[1] = first;
          answer[2] = static_cast<double>(usage.ru_maxrss) / 1024.0;
          answer[3] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      if (in_file >= 0) close(in_file);
      if (out_file >= 0) close(out_file);
      rusage self{};
      getrusage(RUSAGE_SELF, &self);
      answer[4] = static_cast<double>(self.ru_maxrss) / 1024.0;
      if (write(to, answer, sizeof answer) != sizeof answer) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  double floor_mb_ = 0;
};

inline double median(std::vector<double> figures) {
  if (figures.empty()) return -1;
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

// The smallest and the largest of `figures`.
inline std::pair<double, double> range(const std::vector<double>& figures) {
  if (figures.empty()) return {-1, -1};
  const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
  return {*low, *high};
}

// "[low-high]" of the figures, with `decimals` digits after the point.
inline std::string range_text(const std::vector<double>& figures, int decimals) {
  if (figures.empty()) return "";
  const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
  char text[64];
  std::snprintf(text, sizeof text, "[%.*f-%.*f]", decimals, *low, decimals, *high);
  return text;
}

// The peak resident memory of the running process `pid`, or -1.
inline double vm_peak_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// The whole content of the file at `path` (empty when it cannot be read).
inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `text` to the file at `path`.
inline bool write_file_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace quillory::bench

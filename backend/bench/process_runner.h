// Whole processes timed from their start to their end, with their peak memory, for
// the benchmarks that compare one of ours with another program on the same input.
//
// The kernel counts in a process's peak memory what it held before exec, which for
// a child of a benchmark is the benchmark itself (the notes it wrote, the request
// text it built). So the processes are started by a small helper forked before any
// of that, which keeps nothing of theirs: each one's standard input is streamed to
// it through a pipe from a file, and its standard output through a pipe into a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillory::bench {

// One run of a whole process.
struct ProcessRun {
  double ms = -1;               // from its fork to its reaping; -1 when it failed
  double first_output_ms = -1;  // from its fork to the first byte it wrote
  double peak_mb = 0;           // its largest resident set
};

class ProcessRunner {
 public:
  ProcessRunner() {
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
  ~ProcessRunner() {
    if (pid_ <= 0) return;
    close(to_);
    close(from_);
    waitpid(pid_, nullptr, 0);
  }
  ProcessRunner(const ProcessRunner&) = delete;
  ProcessRunner& operator=(const ProcessRunner&) = delete;

  // The helper's own peak memory, below which no figure can read.
  double floor_mb() const { return floor_mb_; }

  // Runs `argv` (found on PATH) with HOME at `home` and the XDG folders unset, the
  // bytes of the file `input_path` on its standard input and its standard output
  // written to `output_path`. Exit codes 0 and 1 count as success (rg answers 1
  // when nothing matched).
  ProcessRun run(const std::vector<std::string>& argv, const std::string& home,
                 const std::string& input_path, const std::string& output_path) {
    ProcessRun run;
    std::string message = home + '\0' + input_path + '\0' + output_path + '\0';
    for (const std::string& a : argv) message += a + '\0';
    const auto size = static_cast<uint32_t>(message.size());
    double answer[4];
    if (write(to_, &size, sizeof size) != sizeof size ||
        write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
        read(from_, answer, sizeof answer) != sizeof answer) {
      return run;
    }
    run.ms = answer[0];
    run.first_output_ms = answer[1];
    run.peak_mb = answer[2];
    floor_mb_ = answer[3];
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
      double answer[4] = {-1, -1, 0, 0};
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
        if (pid > 0 && wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
            WEXITSTATUS(status) <= 1) {
          answer[0] = ms_since(start);
          answer[1] = first;
          answer[2] = static_cast<double>(usage.ru_maxrss) / 1024.0;
        }
      }
      if (in_file >= 0) close(in_file);
      if (out_file >= 0) close(out_file);
      rusage self{};
      getrusage(RUSAGE_SELF, &self);
      answer[3] = static_cast<double>(self.ru_maxrss) / 1024.0;
      if (write(to, answer, sizeof answer) != sizeof answer) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  double floor_mb_ = 0;
};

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

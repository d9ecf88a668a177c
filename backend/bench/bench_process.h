// Helpers of the benchmarks that run the application's own executables: a private
// Xvfb display for the desktop window, a child process on pipes, a fresh home folder
// and the median of a few figures.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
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

inline double median(std::vector<double> figures) {
  if (figures.empty()) return -1;
  std::sort(figures.begin(), figures.end());
  return figures[figures.size() / 2];
}

}  // namespace quillory::bench

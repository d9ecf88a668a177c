// Time from process start to the first paint of the page, with an empty vault.
//
// Starts the real desktop executable with a fresh HOME each run (on a private Xvfb
// display, started once, when no display is set), waits for the shell's "first paint N ms after
// process start" log line, and stops the process. Prints each run and the median; the target on
// this machine is under 1000 ms.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 5;

std::optional<double> one_run() {
  char home_template[] = "/tmp/quillory-paint-XXXXXX";
  if (mkdtemp(home_template) == nullptr) return std::nullopt;
  const std::string home = home_template;
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("HOME", home.c_str(), 1);
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(var);
    execl(QUILLORY_DESKTOP_BINARY, QUILLORY_DESKTOP_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::optional<double> figure;
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!figure && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    const size_t at = text.find("first paint ");
    if (at != std::string::npos && text.find(" ms", at) != std::string::npos) {
      figure = std::strtod(text.c_str() + at + std::strlen("first paint "), nullptr);
    }
  }
  kill(-pid, SIGTERM);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return figure;
}

}  // namespace

// Starts Xvfb on a free display number and points DISPLAY at it; answers its pid.
pid_t start_xvfb() {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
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
  if (n <= 0) return -1;
  const std::string display = ":" + std::string(number, strcspn(number, "\n"));
  setenv("DISPLAY", display.c_str(), 1);
  return pid;
}

int main() {
  pid_t xvfb = 0;
  const char* display = getenv("DISPLAY");
  if (display == nullptr || display[0] == '\0') {
    xvfb = start_xvfb();
    if (xvfb < 0) {
      std::printf("cannot start Xvfb\n");
      return 1;
    }
  }
  struct StopXvfb {
    pid_t pid;
    ~StopXvfb() {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  } stop{xvfb};
  std::vector<double> figures;
  for (int i = 0; i < kRuns; ++i) {
    auto figure = one_run();
    if (!figure) {
      std::printf("run %d: no first paint within 30 s\n", i + 1);
      return 1;
    }
    std::printf("run %d: first paint %.0f ms after process start\n", i + 1, *figure);
    figures.push_back(*figure);
  }
  std::sort(figures.begin(), figures.end());
  std::printf("first paint, median of %d runs: %.0f ms (target < 1000 ms)\n", kRuns,
              figures[figures.size() / 2]);
  return 0;
}

// Time from process start to the first paint of the page, with an empty vault.
//
// Starts the real desktop executable with a fresh HOME each run (on a private Xvfb
// display, started once, when no display is set), waits for the shell's "first paint N ms after
// process start" log line, and stops the process. Prints each run and the median; the target on
// this machine is under 1000 ms.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"

namespace {

constexpr int kRuns = 5;

std::optional<double> one_run() {
  quillory::bench::TempHome home;
  quillory::bench::Child window(QUILLORY_DESKTOP_BINARY, home.path(), /*stderr_to_stdout=*/true);
  constexpr std::string_view kMark = "first paint ";
  std::string line;
  while (window.read_line(line, 30000)) {
    const size_t at = line.find(kMark);
    if (at != std::string::npos && line.find(" ms", at) != std::string::npos) {
      return std::strtod(line.c_str() + at + kMark.size(), nullptr);
    }
  }
  return std::nullopt;
}

}  // namespace

int main() {
  quillory::bench::PrivateDisplay display;
  if (!display.ok()) {
    std::printf("cannot start Xvfb\n");
    return 1;
  }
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
  std::printf("first paint, median of %d runs: %.0f ms (target < 1000 ms)\n", kRuns,
              quillory::bench::median(figures));
  return 0;
}

// Time from process start to the first paint of the page, and to the note tree and
// the editor area drawn, beside the toolkit floor.
//
// Each run starts a whole process (on a private Xvfb display, started once, when no
// display is set) and times it from the fork to the line it logs: the floor is
// `webkit-floor`, a bare WebKitGTK window with a minimal page, which logs "first
// paint" at its page's second animation frame; the application logs "first paint"
// at the same moment of its page and "tree and editor drawn" once the page has drawn
// both. The application runs on a fresh home (the vault then holds the example note
// it writes) and on a vault of 10,000 notes of the shared corpus in ten folders of
// 1,000, whose tree must be drawn within 500 ms of the first paint. The three kinds
// of run take turns, one round to warm the caches and seven timed; each figure is
// the median with its range, with the window process's peak memory (the page's own
// WebKit processes are not counted, on either side).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"

namespace {

using quillory::bench::Child;
using quillory::bench::median;
using quillory::bench::range_text;
using quillory::bench::vm_peak_mb;

constexpr int kRuns = 7;
constexpr double kTreeAfterPaintTargetMs = 500;
constexpr int kTimeoutMs = 60000;

struct Marks {
  double first_paint = -1;
  double drawn = -1;
  double peak_mb = -1;
};

// Starts `binary` with HOME at `home` and reads its log until `last` is seen.
std::optional<Marks> one_run(const char* binary, const std::string& home, std::string_view last) {
  const auto start = std::chrono::steady_clock::now();
  Child window(binary, home, /*stderr_to_stdout=*/true);
  const auto now = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  Marks marks;
  std::string line;
  while (window.read_line(line, kTimeoutMs)) {
    if (marks.first_paint < 0 && line.find("first paint") != std::string::npos) {
      marks.first_paint = now();
    }
    if (line.find(last) != std::string::npos) {
      marks.drawn = now();
      marks.peak_mb = vm_peak_mb(window.pid());
      return marks;
    }
  }
  return std::nullopt;
}

struct Series {
  std::vector<double> paint, drawn, after_paint, mb;
  void add(const Marks& m) {
    paint.push_back(m.first_paint);
    drawn.push_back(m.drawn);
    after_paint.push_back(m.drawn - m.first_paint);
    mb.push_back(m.peak_mb);
  }
};

void print(const char* what, const std::vector<double>& ms, const std::vector<double>& mb,
           const char* note = "") {
  std::printf("  %-44s %7.0f ms %-13s peak %5.1f MB%s\n", what, median(ms),
              range_text(ms, 0).c_str(), median(mb), note);
}

}  // namespace

int main() {
  quillory::bench::PrivateDisplay display;
  if (!display.ok()) {
    std::printf("cannot start Xvfb\n");
    return 1;
  }
  quillory::bench::TempHome big_home;
  const std::filesystem::path vault =
      std::filesystem::path(big_home.path()) / "Documents" / "Quillory";
  if (big_home.path().empty() || !quillory::bench::NoteCorpus().write_vault(vault, 0, 10000)) {
    std::printf("cannot write the vault of 10,000 notes\n");
    return 1;
  }
  Series floor, fresh, big;
  constexpr std::string_view kDrawn = "tree and editor drawn";
  for (int round = 0; round <= kRuns; ++round) {
    quillory::bench::TempHome floor_home;
    auto f = one_run(QUILLORY_WEBKIT_FLOOR_BINARY, floor_home.path(), "first paint");
    quillory::bench::TempHome fresh_home;
    auto a = one_run(QUILLORY_DESKTOP_BINARY, fresh_home.path(), kDrawn);
    auto b = one_run(QUILLORY_DESKTOP_BINARY, big_home.path(), kDrawn);
    if (!f || !a || !b) {
      std::printf(
          "round %d: a window logged nothing within %d s (floor %s, fresh home %s, "
          "10,000 notes %s)\n",
          round, kTimeoutMs / 1000, f ? "ok" : "silent", a ? "ok" : "silent", b ? "ok" : "silent");
      return 1;
    }
    if (round == 0) continue;
    floor.add(*f);
    fresh.add(*a);
    big.add(*b);
  }
  std::printf("first paint and tree drawn, from the fork, %d runs after a warm-up:\n", kRuns);
  print("toolkit floor (bare WebKitGTK page): paint", floor.paint, floor.mb);
  print("fresh home: first paint", fresh.paint, fresh.mb);
  print("fresh home: tree and editor drawn", fresh.drawn, fresh.mb);
  print("10,000 notes: first paint", big.paint, big.mb);
  print("10,000 notes: tree and editor drawn", big.drawn, big.mb);
  char target[64];
  std::snprintf(target, sizeof target, "  (target < %.0f ms)", kTreeAfterPaintTargetMs);
  print("10,000 notes: tree drawn after first paint", big.after_paint, big.mb, target);
  return 0;
}

// Folder search as a user meets it, against `rg -il` on the same notes: synthetic
// vaults of 10,000 and 100,000 notes of about 3 KB, searched for a rare word (in one
// note in 1,000), an absent word and a common one (in nearly every note). Both sides
// are whole processes: quillory-ipc started on the vault, answering one `find_files`
// request and exiting, against rg started on the vault folder. Runs take turns
// (ours, rg, ours, rg, ...) and the ratio is taken pair by pair, so a change in the
// machine's speed during the run moves both. Warm: the notes are in the page cache.
// Cold: the page cache is dropped before every run (root only; otherwise the cold
// figures are skipped). Peak memory is the largest resident set of each process.
// Then the listing of a 5,000-entry folder, in the library.
//
// Usage: fs_provider_bench [note counts...]   (default: 10000 100000)
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_process.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"

namespace {

namespace stdfs = std::filesystem;
using quillory::bench::median;
using quillory::bench::Run;
using quillory::bench::Spawner;

constexpr const char* kRareWord = "zanzibarquux";
constexpr const char* kAbsentWord = "quokkaxylophone";
constexpr const char* kCommonWord = "meeting";
constexpr int kNotesPerFolder = 1000;
constexpr int kListedFolderSize = 5000;
constexpr int kWarmPairs = 7;
constexpr int kColdPairs = 3;

const char* const kWords[] = {"project", "meeting", "notes",  "design", "review", "plan",
                              "budget",  "team",    "launch", "draft",  "idea",   "todo",
                              "client",  "report",  "weekly", "sprint", "goal",   "ticket"};

// About 3 KB of words; every 1,000th note carries the rare word in its middle.
std::string note_text(std::mt19937& rng, int index) {
  std::string text = "# Note " + std::to_string(index) + "\n\n";
  std::uniform_int_distribution<size_t> pick(0, std::size(kWords) - 1);
  while (text.size() < 3000) {
    if (index % 1000 == 7 && text.size() > 1500 && text.find(kRareWord) == std::string::npos) {
      text += kRareWord;
      text += ' ';
    }
    text += kWords[pick(rng)];
    text += text.size() % 80 < 8 ? '\n' : ' ';
  }
  return text;
}

void write_notes(const stdfs::path& dir, int count, int first_index, std::mt19937& rng) {
  stdfs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    std::ofstream(dir / ("note-" + std::to_string(first_index + i) + ".md"))
        << note_text(rng, first_index + i);
  }
}

double load_average() {
  double load[1] = {-1};
  getloadavg(load, 1);
  return load[0];
}

bool drop_page_cache() {
  sync();
  std::ofstream drop("/proc/sys/vm/drop_caches");
  drop << "3\n";
  drop.flush();
  return static_cast<bool>(drop);
}

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Figures {
  std::vector<double> ours_ms, rg_ms, ratios, ours_mb, rg_mb;
  size_t ours_hits = 0, rg_files = 0;
  bool failed = false;
};

void search_figures(Spawner& spawner, const std::string& home, const stdfs::path& root, int notes,
                    bool cold) {
  for (const char* word : {kRareWord, kAbsentWord, kCommonWord}) {
    const std::string request = std::string(R"({"cmd":"find_files","args":{"path":")") +
                                root.string() + R"(","name":")" + word + "\"}}\n";
    Figures f;
    const double load_before = load_average();
    for (int pair = 0; pair < (cold ? kColdPairs : kWarmPairs) + 1 && !f.failed; ++pair) {
      if (cold) drop_page_cache();
      const Run ours = spawner.run({QUILLORY_IPC_BINARY}, home, request, home);
      if (cold) drop_page_cache();
      const Run rg = spawner.run({"rg", "-il", word, root.string()}, home, "", home);
      // rg answers 1 when nothing matched.
      if (ours.status != 0 || rg.status < 0 || rg.status > 1 || !ours.out.starts_with("{\"ok\":")) {
        std::printf("search %s: a run failed: %s\n", word, ours.out.substr(0, 200).c_str());
        f.failed = true;
        break;
      }
      if (pair == 0 && !cold) continue;  // the first pair only warms the cache
      f.ours_ms.push_back(ours.ms);
      f.rg_ms.push_back(rg.ms);
      f.ratios.push_back(ours.ms / rg.ms);
      f.ours_mb.push_back(ours.peak_mb);
      f.rg_mb.push_back(rg.peak_mb);
      f.ours_hits = count_of(ours.out, "\"file_path\":");
      f.rg_files = count_of(rg.out, "\n");
    }
    if (f.failed) continue;
    std::printf(
        "search %-6s %6d notes %s: quillory-ipc %7.1f ms (%zu hits)  rg -il %7.1f ms (%zu "
        "files)  ratio %.2f (target <= 1.00)  peak %5.1f MB, rg %5.1f MB: %.2fx (target < 2)  "
        "load %.1f-%.1f\n",
        word == kRareWord     ? "rare"
        : word == kAbsentWord ? "absent"
                              : "common",
        notes, cold ? "cold" : "warm", median(f.ours_ms), f.ours_hits, median(f.rg_ms), f.rg_files,
        median(f.ratios), median(f.ours_mb), median(f.rg_mb), median(f.ours_mb) / median(f.rg_mb),
        load_before, load_average());
    std::fflush(stdout);
  }
}

double best_ms(const std::function<void()>& run) {
  double best = 1e18;
  for (int i = 0; i < 4; ++i) {  // the first run only warms the cache
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) best = std::min(best, ms);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  Spawner spawner;
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};

  quillory::bench::TempHome home;
  if (home.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const bool can_drop = drop_page_cache();
  std::printf("%u hardware threads; %s\n", std::thread::hardware_concurrency(),
              can_drop ? "cold runs drop the page cache before each process"
                       : "the page cache cannot be dropped here: cold runs skipped");
  quillory::platform::PosixFs fs;
  std::mt19937 rng(42);

  // The vault that quillory-ipc opens for this home.
  const stdfs::path root = stdfs::path(home.path()) / "Documents" / "Quillory";
  int built = 0;
  std::sort(counts.begin(), counts.end());
  for (int notes : counts) {
    // Each larger vault grows the previous one, so the notes are written once.
    for (; built < notes; built += kNotesPerFolder) {
      write_notes(root / ("folder-" + std::to_string(built / kNotesPerFolder)),
                  std::min(kNotesPerFolder, notes - built), built, rng);
    }
    search_figures(spawner, home.path(), root, notes, /*cold=*/false);
    if (can_drop) search_figures(spawner, home.path(), root, notes, /*cold=*/true);
  }

  const stdfs::path listed = stdfs::path(home.path()) / "listed";
  write_notes(listed / "big-folder", kListedFolderSize, 0, rng);
  auto provider = quillory::storage::open_fs_provider(listed.string(), fs, std::cerr);
  size_t entries = 0;
  const double list_ms = best_ms([&] {
    auto r = provider->list_directory((listed / "big-folder").string());
    entries = r ? r->files.size() : 0;
  });
  std::printf("peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              spawner.floor_mb());
  std::printf("list_directory %d-entry folder: %.1f ms (%zu entries, target < 20 ms)\n",
              kListedFolderSize, list_ms, entries);
  return 0;
}

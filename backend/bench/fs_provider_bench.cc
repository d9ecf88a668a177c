// Folder search as a user meets it, against `rg -il` on the same notes: vaults of
// the shared note corpus (notes of about 3 KB in folders of 1,000) with 1,000, 10,000
// and 100,000 notes, searched for a rare word (in one note in 1,000), an absent word
// and a common one (in nearly every note). Both sides are whole processes:
// quillory-ipc started on the vault, answering one `find_files` request and exiting,
// against rg started on the vault folder. Runs take turns (ours, rg, ours, rg, ...)
// and the ratio is taken pair by pair, so a change in the machine's speed during the
// run moves both; each figure is the median of the pairs, with its range. Warm: the
// notes are in the page cache. Cold: the page cache is dropped before every run (root
// only; otherwise the cold figures are skipped). The aim: at most rg's time, and 0.8
// of it from 100,000 notes on. Peak memory is the largest resident
// set of each process. Then the listing of a 5,000-entry folder, in the library.
//
// Usage: fs_provider_bench [--warm] [note counts...]   (default: 1000 10000 100000;
// --warm leaves the cold runs out, and the page cache of a shared machine alone)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"

namespace {

namespace stdfs = std::filesystem;
using quillory::bench::median;
using quillory::bench::NoteCorpus;
using quillory::bench::range_text;
using quillory::bench::Run;
using quillory::bench::Spawner;

constexpr int kNotesPerFolder = 1000;
constexpr int kListedFolderSize = 5000;
constexpr int kWarmPairs = 7;
constexpr int kColdPairs = 3;
// From this many notes a search takes at most this share of rg's time; below, as long.
constexpr int kHeldAt = 100000;
constexpr double kHeldRatio = 0.8;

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

void search_figures(Spawner& runner, const std::string& home, const stdfs::path& root, int notes,
                    bool cold, const std::string& common_word) {
  for (const std::string& word : {std::string(quillory::bench::kRareWord),
                                  std::string(quillory::bench::kAbsentWord), common_word}) {
    const std::string request = std::string(R"({"cmd":"find_files","args":{"path":")") +
                                root.string() + R"(","name":")" + word + "\"}}\n";
    Figures f;
    const double load_before = load_average();
    for (int pair = 0; pair < (cold ? kColdPairs : kWarmPairs) + 1 && !f.failed; ++pair) {
      if (cold) drop_page_cache();
      const Run ours = runner.run({QUILLORY_IPC_BINARY}, home, request, home);
      if (cold) drop_page_cache();
      const Run rg = runner.run({"rg", "-il", word, root.string()}, home, "", home);
      // rg answers 1 when nothing matched.
      if (ours.status != 0 || rg.status < 0 || rg.status > 1 || !ours.out.starts_with("{\"ok\":")) {
        std::printf("search %s: a run failed: %s\n", word.c_str(), ours.out.substr(0, 200).c_str());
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
    const char* name = word == quillory::bench::kRareWord     ? "rare"
                       : word == quillory::bench::kAbsentWord ? "absent"
                                                              : "common";
    std::printf(
        "search %-6s %6d notes %s, %zu pairs: quillory-ipc %7.1f ms %s (%zu hits)  rg -il %7.1f ms "
        "%s (%zu files)  ratio %.2f %s (target <= %.2f)  peak %5.1f MB, rg %5.1f MB: %.2fx  "
        "load %.1f-%.1f\n",
        name, notes, cold ? "cold" : "warm", f.ratios.size(), median(f.ours_ms),
        range_text(f.ours_ms, 1).c_str(), f.ours_hits, median(f.rg_ms),
        range_text(f.rg_ms, 1).c_str(), f.rg_files, median(f.ratios),
        range_text(f.ratios, 2).c_str(), notes >= kHeldAt ? kHeldRatio : 1.0, median(f.ours_mb),
        median(f.rg_mb), median(f.ours_mb) / median(f.rg_mb), load_before, load_average());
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
  Spawner runner;
  std::vector<int> counts;
  bool warm_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--warm") {
      warm_only = true;
    } else {
      counts.push_back(std::atoi(argv[i]));
    }
  }
  if (counts.empty()) counts = {1000, 10000, 100000};

  quillory::bench::TempHome home;
  if (home.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const bool can_drop = !warm_only && drop_page_cache();
  std::printf("%u hardware threads; %s\n", std::thread::hardware_concurrency(),
              can_drop    ? "cold runs drop the page cache before each process"
              : warm_only ? "warm runs only"
                          : "the page cache cannot be dropped here: cold runs skipped");
  const NoteCorpus corpus;
  std::printf("common word: \"%s\"\n", corpus.common_word().c_str());

  // The vault that quillory-ipc opens for this home.
  const stdfs::path root = stdfs::path(home.path()) / "Documents" / "Quillory";
  int built = 0;
  std::sort(counts.begin(), counts.end());
  for (int notes : counts) {
    // Each larger vault grows the previous one, so the notes are written once.
    if (!corpus.write_vault(root, built, notes, kNotesPerFolder)) {
      std::printf("cannot write the vault under %s\n", root.c_str());
      return 1;
    }
    built = std::max(built, notes);
    search_figures(runner, home.path(), root, notes, /*cold=*/false, corpus.common_word());
    if (can_drop) {
      search_figures(runner, home.path(), root, notes, /*cold=*/true, corpus.common_word());
    }
  }

  quillory::platform::PosixFs fs;
  const stdfs::path listed = stdfs::path(home.path()) / "listed";
  if (!corpus.write_vault(listed, 0, kListedFolderSize, kListedFolderSize)) return 1;
  auto provider = quillory::storage::open_fs_provider(listed.string(), fs, std::cerr);
  size_t entries = 0;
  const double list_ms = best_ms([&] {
    auto r = provider->list_directory((listed / "folder-0").string());
    entries = r ? r->files.size() : 0;
  });
  std::printf("peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              runner.floor_mb());
  std::printf("list_directory %d-entry folder: %.1f ms (%zu entries, target < 20 ms)\n",
              kListedFolderSize, list_ms, entries);
  return 0;
}

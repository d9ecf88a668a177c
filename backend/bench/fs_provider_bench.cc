// Times the folder vault on synthetic vaults of 10,000 and 100,000 notes of
// about 3 KB: search for a rare and a common word against `rg -il` over the
// same folder, and the listing of a 5,000-entry folder. The vaults are built in
// a temporary folder and removed afterwards. Each figure is the best of a few
// runs with a warm page cache, so it measures our code, not the disk.
//
// Usage: fs_provider_bench [note counts...]   (default: 10000 100000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix_fs.h"
#include "storage/fs_provider.h"

namespace {

namespace stdfs = std::filesystem;
using quillory::storage::FsProvider;

constexpr const char* kRareWord = "zanzibarquux";
constexpr const char* kCommonWord = "meeting";
constexpr int kNotesPerFolder = 1000;
constexpr int kListedFolderSize = 5000;
constexpr int kRuns = 3;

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

double best_ms(const std::function<void()>& run) {
  double best = 1e18;
  for (int i = 0; i < kRuns + 1; ++i) {  // the first run only warms the cache
    const auto start = std::chrono::steady_clock::now();
    run();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) best = std::min(best, ms);
  }
  return best;
}

double ripgrep_ms(const std::string& word, const stdfs::path& dir) {
  const std::string cmd = "rg -il " + word + " '" + dir.string() + "' > /dev/null";
  return best_ms([&] {
    // rg answers 1 when nothing matched; only a missing rg (127) matters here.
    if (std::system(cmd.c_str()) == 127 << 8) std::cerr << "rg is not installed\n";
  });
}

void search_figures(const FsProvider& provider, const stdfs::path& root, int notes) {
  for (const char* word : {kRareWord, kCommonWord}) {
    size_t hits = 0;
    const double ours = best_ms([&] {
      auto r = provider.search(root.string(), word);
      hits = r ? r->files.size() : 0;
    });
    const double rg = ripgrep_ms(word, root);
    std::printf("search %-13s %7d notes: %9.1f ms (%zu hits)   rg -il: %9.1f ms   ratio %.2f\n",
                word, notes, ours, hits, rg, ours / rg);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 100000};

  char tmpl[] = "/tmp/quillory-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const stdfs::path base = tmpl;
  quillory::platform::PosixFs fs;
  std::mt19937 rng(42);

  int built = 0;
  const stdfs::path root = base / "vault";
  std::sort(counts.begin(), counts.end());
  for (int notes : counts) {
    // Each larger vault grows the previous one, so the notes are written once.
    for (; built < notes; built += kNotesPerFolder) {
      write_notes(root / ("folder-" + std::to_string(built / kNotesPerFolder)),
                  std::min(kNotesPerFolder, notes - built), built, rng);
    }
    auto provider = quillory::storage::open_fs_provider(root.string(), fs, std::cerr);
    search_figures(*provider, root, notes);
  }

  const stdfs::path listed = base / "listed";
  write_notes(listed / "big-folder", kListedFolderSize, 0, rng);
  auto provider = quillory::storage::open_fs_provider(listed.string(), fs, std::cerr);
  size_t entries = 0;
  const double list_ms = best_ms([&] {
    auto r = provider->list_directory((listed / "big-folder").string());
    entries = r ? r->files.size() : 0;
  });
  std::printf("list_directory %d-entry folder: %.1f ms (%zu entries, target < 20 ms)\n",
              kListedFolderSize, list_ms, entries);

  stdfs::remove_all(base);
  return 0;
}

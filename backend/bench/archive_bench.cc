// Vault ZIP export and import against Info-ZIP on the same folder, in the same run.
//
// Generates a folder vault of 10,000 Markdown notes (about 30 MB in 100 folders),
// then times: our export through the folder provider against `zip -r -6`, and our
// import into a new vault folder against `unzip`. Each side runs twice; the better
// time counts. Prints the times and our/Info-ZIP ratios (target: at most 1.0).
//
// Our import syncs every file it wrote before it reports success; unzip leaves its
// files in the page cache. So the import is also set beside `unzip` followed by
// `sync -f` on the same file system, the durable equivalent of what we do.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "archive/zip_export.h"
#include "archive/zip_import.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quillory;

constexpr int kNotes = 10000;
constexpr int kFolders = 100;
constexpr int kRuns = 2;

// Note text that compresses about as well as real prose (roughly 3:1).
std::string note_text(int n) {
  static const char* words[] = {"the",   "vault", "note",   "meeting", "plan",  "idea",
                                "draft", "link",  "review", "today",   "later", "about",
                                "with",  "from",  "quick",  "summary", "next",  "steps"};
  std::string out = fmt::format("# Note {}\n\n", n);
  uint32_t x = static_cast<uint32_t>(n) * 2654435761u + 1;
  while (out.size() < 3000) {
    x = x * 1103515245u + 12345u;
    out += words[(x >> 16) % std::size(words)];
    out += (x >> 8) % 13 == 0 ? ".\n" : " ";
    if ((x >> 4) % 97 == 0) out += fmt::format("[[Note {}]] ", (x >> 10) % kNotes);
  }
  return out;
}

double best_seconds(const std::function<void()>& before, const std::function<void()>& run) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    before();
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::cerr << "command failed: " << command << "\n";
    std::exit(1);
  }
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  const fs::path work = fs::temp_directory_path() / "quillory-archive-bench";
  fs::remove_all(work);
  const fs::path vault = work / "vault";
  uint64_t bytes = 0;
  for (int i = 0; i < kNotes; ++i) {
    const fs::path dir = vault / "Notes" / fmt::format("folder-{:03}", i % kFolders);
    fs::create_directories(dir);
    const std::string text = note_text(i);
    std::ofstream(dir / fmt::format("note-{:05}.md", i), std::ios::binary) << text;
    bytes += text.size();
  }
  fmt::print("vault: {} notes in {} folders, {:.1f} MB\n", kNotes, kFolders, bytes / 1e6);

  platform::PosixFs host;
  std::ostringstream diagnostics;
  const storage::ProviderHandle handle =
      storage::open_fs_provider(vault.string(), host, diagnostics);
  const std::string ours_zip = (work / "ours.zip").string();
  const std::string info_zip = (work / "info.zip").string();

  const double export_ours =
      best_seconds([] {},
                   [&] {
                     auto r = archive::export_to_zip(host, handle, (vault / "Notes").string(),
                                                     ours_zip, Clock::now());
                     if (!r) {
                       std::cerr << "export failed: " << r.error().debug() << "\n";
                       std::exit(1);
                     }
                   });
  const double export_info = best_seconds(
      [&] { fs::remove(info_zip); },
      [&] { shell(fmt::format("cd '{}' && zip -q -r -6 '{}' Notes", vault.string(), info_zip)); });

  const fs::path target = vault / "Imported";
  const fs::path unzip_dir = work / "unzipped";
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const double import_ours = best_seconds(
      [&] { fs::remove_all(target); },
      [&] {
        auto r =
            archive::import_zip(nullptr, ours_zip, target.string(), handle, cancel, Clock::now());
        if (!r || r->files_imported != kNotes) {
          std::cerr << "import failed: " << (r ? "files missing" : r.error().debug()) << "\n";
          std::exit(1);
        }
      });
  const double import_info = best_seconds(
      [&] { fs::remove_all(unzip_dir); },
      [&] { shell(fmt::format("unzip -q '{}' -d '{}'", info_zip, unzip_dir.string())); });

  const double import_info_synced =
      best_seconds([&] { fs::remove_all(unzip_dir); },
                   [&] {
                     shell(fmt::format("unzip -q '{}' -d '{}' && sync -f '{}'", info_zip,
                                       unzip_dir.string(), unzip_dir.string()));
                   });

  fmt::print("archive size: ours {:.2f} MB, Info-ZIP {:.2f} MB\n", fs::file_size(ours_zip) / 1e6,
             fs::file_size(info_zip) / 1e6);
  fmt::print("export: ours {:.3f} s, zip -r -6 {:.3f} s, ratio {:.2f}\n", export_ours, export_info,
             export_ours / export_info);
  fmt::print("import: ours {:.3f} s, unzip {:.3f} s, ratio {:.2f}\n", import_ours, import_info,
             import_ours / import_info);
  fmt::print("import: ours {:.3f} s, unzip + sync -f {:.3f} s, ratio {:.2f}\n", import_ours,
             import_info_synced, import_ours / import_info_synced);
  fs::remove_all(work);
  return 0;
}

// Times `migrate_fs_to_db` whole (walk, reads, database build, swap into place) on
// generated folder vaults: notes of about 1 KB in folders of 500 with a level of
// subfolders, a few pasted images and plain files that stay out, and item metadata
// on a few notes. Each size runs once without and once with a passphrase; the
// second run also sets the first database aside, as a user's second migration
// does. Figures stand beside the target of 20 s for 100,000 notes (0.2 ms a note).
//
// Usage: migrate_bench [note counts...]   (default: 10000; 100000 for the target)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/shared_state.h"
#include "vault/storage_mode.h"

namespace {

namespace stdfs = std::filesystem;
using namespace quillory;

constexpr int kNotesPerFolder = 500;
constexpr int kNotesPerSubfolder = 100;
constexpr double kTargetSeconds = 20;
constexpr double kTargetNotes = 100000;

// A note of about 1 KB as people write them: a title, a few paragraphs, a task
// list and a link to the note before it.
std::string note_text(std::mt19937& rng, int index) {
  static const char* const kPhrases[] = {
      "Agreed to move the release by a week. ",    "Open questions for the review: ",
      "Budget numbers still need a second look. ", "Ask the client about the draft. ",
      "The sprint goal is the import screen. ",    "Notes from the weekly planning call. "};
  std::uniform_int_distribution<size_t> pick(0, std::size(kPhrases) - 1);
  std::string text = "# Meeting " + std::to_string(index) + "\n\n";
  while (text.size() < 700) {
    for (int i = 0; i < 4; ++i) text += kPhrases[pick(rng)];
    text += "\n\n";
  }
  text += "- [x] send the minutes\n- [ ] book the room\n- [ ] update the plan\n\n";
  text += "Previous: [[Meeting " + std::to_string(index - 1) + "]]\n";
  return text;
}

// Folder f holds 400 notes itself and 100 in "f/sub"; every 1,000th note is
// followed by a picture and a plain file beside it.
stdfs::path note_path(const stdfs::path& root, int index) {
  const stdfs::path folder = root / ("folder-" + std::to_string(index / kNotesPerFolder));
  const bool below = index % kNotesPerFolder >= kNotesPerFolder - kNotesPerSubfolder;
  return (below ? folder / "sub" : folder) / ("note-" + std::to_string(index) + ".md");
}

// Grows the vault at `root` from `from` notes to `to`.
void add_notes(const stdfs::path& root, int from, int to, std::mt19937& rng) {
  for (int i = from; i < to; ++i) {
    const stdfs::path path = note_path(root, i);
    if (i == from || i % kNotesPerSubfolder == 0) stdfs::create_directories(path.parent_path());
    std::ofstream(path) << note_text(rng, i);
    if (i % 1000 == 0) {
      std::ofstream(path.parent_path() / ("picture-" + std::to_string(i) + ".png"))
          << std::string(20000, '\x89');
      std::ofstream(path.parent_path() / ("readme-" + std::to_string(i) + ".txt")) << "plain";
    }
  }
}

void add_metadata(const storage::FsProvider& provider, const stdfs::path& root, int notes) {
  for (int i = 0; i < notes; i += 5000) {
    storage::FileItemMetadata meta;
    meta.description = "described note " + std::to_string(i);
    if (!provider.set_item_metadata(note_path(root, i).string(), meta)) {
      std::fprintf(stderr, "metadata of note %d could not be set\n", i);
    }
  }
}

// One migration; false (with the reason printed) when it failed or miscounted.
bool time_migration(platform::Fs& fs, storage::AppStorage& storage, int notes,
                    std::optional<std::string> passphrase) {
  const char* kind = passphrase ? "encrypted" : "plain";
  const auto start = std::chrono::steady_clock::now();
  auto summary = vault::migrate_fs_to_db(fs, storage, std::move(passphrase), false);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!summary) {
    std::printf("migrate %7d notes (%s) FAILED: %s\n", notes, kind, summary.error().c_str());
    return false;
  }
  if (summary->files_imported != static_cast<uint32_t>(notes)) {
    std::printf("migrate %7d notes (%s) imported %u files\n", notes, kind, summary->files_imported);
    return false;
  }
  const double target_here = kTargetSeconds * notes / kTargetNotes;
  std::printf(
      "migrate %7d notes (%-9s): %7.2f s   target %5.1f s at this size (20 s at 100,000)   "
      "%.3f ms a note (target 0.200)\n",
      notes, kind, s, target_here, 1000 * s / notes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000};
  std::sort(counts.begin(), counts.end());

  char tmpl[] = "/tmp/quillory-migrate-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const stdfs::path root = stdfs::path(tmpl) / "vault";
  platform::PosixFs fs;
  std::mt19937 rng(42);
  bool ok = true;
  int built = 0;
  for (int notes : counts) {
    // Each larger vault grows the previous one, so notes are written once.
    add_notes(root, built, notes, rng);
    built = notes;
    auto provider = storage::open_fs_provider(root.string(), fs, std::cerr);
    add_metadata(*provider, root, notes);
    storage::AppStorage storage(provider);
    ok = time_migration(fs, storage, notes, std::nullopt) && ok;
    ok = time_migration(fs, storage, notes, std::string("bench passphrase")) && ok;
    // The next size starts without the databases of this one.
    stdfs::remove(root / ".quillory" / "quillory.db");
    stdfs::remove_all(root / ".quillory" / "backups");
  }
  stdfs::remove_all(tmpl);
  return ok ? 0 : 1;
}

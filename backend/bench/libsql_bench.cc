// Timings of the database vault on a generated vault: saving an existing note,
// listing a large folder and searching. The vault is built in a temporary
// folder (one bulk transaction through SQL), then driven through the provider.
//
// Usage: libsql_bench [notes]   (default 100000 notes of about 3 KB)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/posix_fs.h"
#include "storage/database.h"
#include "storage/libsql_provider.h"
#include "storage/migration.h"

namespace {

using namespace quillory;
using Clock = std::chrono::steady_clock;

constexpr int kBigFolderEntries = 5000;
constexpr int kNotesPerFolder = 1000;
constexpr size_t kNoteBytes = 3000;

std::vector<std::string> make_vocabulary(std::mt19937& rng) {
  static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "si", "de", "ba",
                                     "po", "gu", "fe", "ji", "ha", "zo", "wu", "ye", "ce", "xa"};
  std::vector<std::string> words;
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_int_distribution<int> len(2, 4);
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (int s = len(rng); s > 0; --s) w += kSyllables[pick(rng)];
    words.push_back(w);
  }
  // A word every note holds, to time a common term.
  words[0] = "meeting";
  return words;
}

std::string make_note(std::mt19937& rng, const std::vector<std::string>& words) {
  std::uniform_int_distribution<size_t> pick(1, words.size() - 1);
  std::string text = "meeting notes ";
  while (text.size() < kNoteBytes) text += words[pick(rng)] + ' ';
  return text;
}

bool must(const storage::SqlResult<void>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
  return r.has_value();
}

// Fills a new vault database with `notes` notes in folders of 1,000, plus one
// folder of 5,000 entries and one note holding a rare word.
bool build_vault(const std::string& db_path, int notes) {
  auto db = storage::open_libsql_database(db_path, std::nullopt);
  if (!db) return false;
  auto conn = db->connect();
  if (!conn || !must(storage::run_migrations(*conn, ":memory:"), "migrate")) return false;
  if (!must(conn->exec("BEGIN"), "begin")) return false;
  std::mt19937 rng(42);
  const auto words = make_vocabulary(rng);
  auto dir = conn->prepare("INSERT INTO files (parent_id, kind, name) VALUES (NULL, 'dir', ?1)");
  auto file = conn->prepare(
      "INSERT INTO files (parent_id, kind, name, mime_type, size) "
      "VALUES (?1, 'file', ?2, 'text/plain', ?3)");
  auto content = conn->prepare("INSERT INTO file_content (file_id, data) VALUES (?1, ?2)");
  if (!dir || !file || !content) return false;
  const auto add_note = [&](int64_t parent, const std::string& name, const std::string& text) {
    file->reset();
    file->bind_int64(1, parent);
    file->bind_text(2, name);
    file->bind_int64(3, static_cast<int64_t>(text.size()));
    if (!must(file->run(), "file")) return false;
    content->reset();
    content->bind_int64(1, conn->last_insert_rowid());
    content->bind_blob(2, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    return must(content->run(), "content");
  };
  int64_t folder = 0;
  for (int i = 0; i < notes; ++i) {
    if (i % kNotesPerFolder == 0) {
      dir->reset();
      dir->bind_text(1, "folder" + std::to_string(i / kNotesPerFolder));
      if (!must(dir->run(), "dir")) return false;
      folder = conn->last_insert_rowid();
    }
    std::string text = make_note(rng, words);
    if (i == notes / 2) text += " zyxwvutsrare";
    if (!add_note(folder, "note" + std::to_string(i) + ".md", text)) return false;
  }
  dir->reset();
  dir->bind_text(1, "big");
  if (!must(dir->run(), "dir")) return false;
  const int64_t big = conn->last_insert_rowid();
  for (int i = 0; i < kBigFolderEntries; ++i) {
    if (!add_note(big, "entry" + std::to_string(i) + ".md", "short")) return false;
  }
  return must(conn->exec("COMMIT"), "commit");
}

// Median and slowest of `runs` timings of `fn`, in milliseconds.
void report(const char* what, int runs, const std::function<bool()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!fn()) {
      std::printf("%-44s FAILED\n", what);
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-44s median %8.3f ms   max %8.3f ms   (%d runs)\n", what, ms[ms.size() / 2],
              ms.back(), runs);
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 100000;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quillory-libsql-bench-" + std::to_string(::getpid()));
  const std::string root = (dir / "vault").string();
  const std::string db_path = root + "/.quillory/quillory.db";
  std::filesystem::create_directories(root + "/.quillory");

  const auto built = Clock::now();
  if (!build_vault(db_path, notes)) return 1;
  std::printf("built a vault of %d notes in %.1f s\n", notes,
              std::chrono::duration<double>(Clock::now() - built).count());

  platform::PosixFs fs;
  auto provider = storage::open_libsql_provider(fs, db_path, std::nullopt, root);
  if (!provider) {
    std::fprintf(stderr, "open: %s\n", provider.error().c_str());
    return 1;
  }
  const storage::LibsqlProvider& p = **provider;
  const std::string note = root + "/folder0/note1.md";
  int round = 0;
  report("save an existing note", 200, [&] {
    return p.write_text(note, "meeting notes, revision " + std::to_string(++round)).has_value();
  });
  report("list a 5,000-entry folder", 50, [&] {
    auto listing = p.list_directory(root + "/big");
    return listing && listing->files.size() == kBigFolderEntries;
  });
  for (const char* query : {"zyxwvutsrare", "meeting", "me", "meeting notes"}) {
    const std::string label = std::string("search \"") + query + "\"";
    report(label.c_str(), 10, [&] { return p.search(root, query).has_value(); });
  }

  // The same searches as a plain top-30 full-text query, for comparison.
  auto db = storage::open_libsql_database(db_path, std::nullopt);
  auto conn = db->connect();
  if (!conn) return 1;
  for (const char* query : {"\"zyxwvutsrare\"*", "\"meeting\"*", "\"me\"*"}) {
    const std::string label = std::string("plain FTS5 top 30 ") + query;
    report(label.c_str(), 10, [&] {
      auto stmt = conn->prepare(
          "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rank LIMIT 30");
      if (!stmt) return false;
      stmt->bind_text(1, query);
      return stmt->run().has_value();
    });
  }
  provider->reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}

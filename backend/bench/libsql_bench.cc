// Timings of the database vault on a generated vault: saving an existing note,
// listing a large folder and searching, each search beside the plain full-text
// top-30 query on the same data. The vault is built in a temporary folder (one
// bulk transaction through SQL), then driven through the provider.
//
// Words follow a Zipf distribution over a generated vocabulary, as in real
// text: a few words are in nearly every note, most are rare, and one word is
// in a single note only. Note names are made of words too, so that names and
// texts both match.
//
// Usage: libsql_bench [notes]   (default 100000 notes of about 3 KB)
// With QUILLORY_BENCH_DIR set, the vault is kept in that folder and reused by
// the next run with the same number of notes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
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
constexpr size_t kVocabulary = 30000;
constexpr char kRareWord[] = "zyxwvutsrare";

// Words and their Zipf weights, most frequent first.
struct Language {
  std::vector<std::string> words;
  std::vector<double> cumulative;  // running sum of the weights

  explicit Language(std::mt19937& rng) {
    static const char* kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "ta", "vo", "si", "de", "ba",
                                       "po", "gu", "fe", "ji", "ha", "zo", "wu", "ye", "ce", "xa",
                                       "an", "er", "in", "os", "ul", "ey", "th", "ch", "st", "pr"};
    std::uniform_int_distribution<size_t> pick(0, std::size(kSyllables) - 1);
    std::uniform_int_distribution<int> len(1, 4);
    std::set<std::string> seen;
    while (words.size() < kVocabulary) {
      std::string w;
      for (int s = len(rng); s > 0; --s) w += kSyllables[pick(rng)];
      if (seen.insert(w).second) words.push_back(w);
    }
    double sum = 0;
    for (size_t rank = 0; rank < words.size(); ++rank) {
      sum += 1.0 / std::pow(static_cast<double>(rank + 1), 1.05);
      cumulative.push_back(sum);
    }
  }

  const std::string& draw(std::mt19937& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative.back());
    const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), u(rng));
    return words[std::min<size_t>(static_cast<size_t>(at - cumulative.begin()), words.size() - 1)];
  }

  // The two-letter start shared by the most word occurrences.
  std::string common_prefix() const {
    std::map<std::string, double> weight;
    double previous = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      weight[words[i].substr(0, 2)] += cumulative[i] - previous;
      previous = cumulative[i];
    }
    return std::max_element(weight.begin(), weight.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
  }
};

std::string make_note(std::mt19937& rng, const Language& language) {
  std::string text;
  text.reserve(kNoteBytes + 64);
  int in_line = 0;
  while (text.size() < kNoteBytes) {
    text += language.draw(rng);
    text += ++in_line % 12 == 0 ? ".\n" : " ";
  }
  return text;
}

bool must(const storage::SqlResult<void>& r, const char* what) {
  if (!r) std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
  return r.has_value();
}

// Fills a new vault database with `notes` notes in folders of 1,000, plus one
// folder of 5,000 entries; one note holds the rare word.
bool build_vault(const std::string& db_path, int notes, const Language& language,
                 std::mt19937& rng) {
  auto db = storage::open_libsql_database(db_path, std::nullopt);
  if (!db) return false;
  auto conn = db->connect();
  if (!conn || !must(storage::run_migrations(*conn, ":memory:"), "migrate")) return false;
  // Nothing of a half-built vault is worth keeping: no syncing while it is
  // generated, and a cache large enough to hold the index being built.
  if (!must(conn->exec("PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;"
                       " PRAGMA cache_size=-262144; BEGIN"),
            "begin")) {
    return false;
  }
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
      dir->bind_text(1, language.draw(rng) + " " + std::to_string(i / kNotesPerFolder));
      if (!must(dir->run(), "dir")) return false;
      folder = conn->last_insert_rowid();
    }
    std::string text = make_note(rng, language);
    if (i == notes / 2) text += std::string(" ") + kRareWord;
    const std::string name =
        language.draw(rng) + " " + language.draw(rng) + " " + std::to_string(i) + ".md";
    if (!add_note(folder, name, text)) return false;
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

// Median and slowest of `runs` timings of `fn`, in milliseconds; answers the
// median (negative when `fn` failed).
double report(const std::string& what, int runs, const std::function<bool()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!fn()) {
      std::printf("%-48s FAILED\n", what.c_str());
      return -1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("%-48s median %8.3f ms   max %8.3f ms   (%d runs)\n", what.c_str(), median, ms.back(),
              runs);
  return median;
}

// The words a search term is made of, as the search quotes them.
std::string fts_expression(const std::string& query) {
  std::string out;
  size_t at = 0;
  while (at < query.size()) {
    const size_t end = std::min(query.find(' ', at), query.size());
    if (end > at) out += (out.empty() ? "\"" : " \"") + query.substr(at, end - at) + "\"*";
    at = end + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 100000;
  const char* keep = std::getenv("QUILLORY_BENCH_DIR");
  const auto dir = keep ? std::filesystem::path(keep) / ("notes-" + std::to_string(notes))
                        : std::filesystem::temp_directory_path() /
                              ("quillory-libsql-bench-" + std::to_string(::getpid()));
  const std::string root = (dir / "vault").string();
  const std::string db_path = root + "/.quillory/quillory.db";
  std::filesystem::create_directories(root + "/.quillory");

  std::mt19937 rng(42);
  const Language language(rng);
  if (!std::filesystem::exists(db_path)) {
    const auto built = Clock::now();
    if (!build_vault(db_path, notes, language, rng)) {
      std::filesystem::remove(db_path);
      return 1;
    }
    std::printf("built a vault of %d notes in %.1f s\n", notes,
                std::chrono::duration<double>(Clock::now() - built).count());
  }

  platform::PosixFs fs;
  auto provider = storage::open_libsql_provider(fs, db_path, std::nullopt, root);
  if (!provider) {
    std::fprintf(stderr, "open: %s\n", provider.error().c_str());
    return 1;
  }
  const storage::LibsqlProvider& p = **provider;
  const std::string note = root + "/big/entry1.md";
  int round = 0;
  report("save an existing note", 200, [&] {
    return p.write_text(note, "short, revision " + std::to_string(++round)).has_value();
  });
  report("list a 5,000-entry folder", 50, [&] {
    auto listing = p.list_directory(root + "/big");
    return listing && listing->files.size() == kBigFolderEntries;
  });

  auto db = storage::open_libsql_database(db_path, std::nullopt);
  auto conn = db->connect();
  if (!conn) return 1;
  const auto count_matches = [&](const std::string& expression) -> int64_t {
    auto stmt = conn->prepare("SELECT count(*) FROM files_fts WHERE files_fts MATCH ?1");
    if (!stmt) return -1;
    stmt->bind_text(1, expression);
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
  };

  const struct {
    const char* what;
    std::string query;
  } searches[] = {
      {"rare word", kRareWord},
      {"common word", language.words[0]},
      {"common prefix", language.common_prefix()},
      {"two common words", language.words[0] + " " + language.words[1]},
  };
  for (const auto& s : searches) {
    const std::string expression = fts_expression(s.query);
    std::printf("-- %s \"%s\": %lld matching entries\n", s.what, s.query.c_str(),
                static_cast<long long>(count_matches(expression)));
    const double ours = report("search", 11, [&] {
      auto found = p.search(root, s.query);
      return found && !found->files.empty();
    });
    const double plain = report("plain FTS5 top 30 (ORDER BY rank LIMIT 30)", 11, [&] {
      auto stmt = conn->prepare(
          "SELECT rowid FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rank LIMIT 30");
      if (!stmt) return false;
      stmt->bind_text(1, expression);
      return stmt->run().has_value();
    });
    if (ours > 0 && plain > 0) std::printf("   ratio search / plain: %.2f\n", ours / plain);
  }

  // One export of the whole vault to a fresh folder.
  const std::string target = (dir / "export").string();
  std::filesystem::remove_all(target);
  const auto exported = Clock::now();
  auto summary = p.export_to_directory(target);
  if (summary) {
    std::printf("export to a folder: %u files, %u folders in %.1f s\n", summary->files_exported,
                summary->dirs_exported,
                std::chrono::duration<double>(Clock::now() - exported).count());
  } else {
    std::printf("export to a folder FAILED: %s\n", summary.error().c_str());
  }
  std::filesystem::remove_all(target);

  provider->reset();
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}

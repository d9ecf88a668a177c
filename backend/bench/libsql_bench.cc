// The database vault on the shared note corpus (notes of about 3 KB in folders of
// 1,000, `kRareWord` in every 1,000th note), built through the provider's own bulk
// writer: saving an existing note, listing a 5,000-entry folder, and searches, each
// search beside two anchors on the same database file:
//   - the raw FTS5 top 30 in this process: the same match expression, "ORDER BY
//     rank LIMIT 30", joined to `files` for the columns our answer is made of
//     (parent, name, kind, size), every row stepped and read, the statement
//     prepared once;
//   - the same query through python3's sqlite3 (its own SQLite), timed inside its
//     process over the same number of queries.
// Ours and the in-process anchor take turns in rounds of a few queries each; each
// figure is the median and range over the rounds of the time per query.
//
// Usage: libsql_bench [notes [rounds]]   (default 100000 notes, 11 rounds)
// With QUILLORY_BENCH_DIR set, the vault is kept in that folder and reused by the
// next run with the same number of notes.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"
#include "platform/posix_fs.h"
#include "storage/database.h"
#include "storage/libsql_provider.h"

namespace {

using namespace quillory;
using bench::median;
using bench::range;
using Clock = std::chrono::steady_clock;

constexpr int kBigFolderEntries = 5000;
constexpr int kQueriesPerRound = 20;
constexpr double kTargetRatio = 2.0;

// Fills the new database at `db_path` with the corpus and one folder "big" of short
// notes, through the provider's bulk writer.
bool build_vault(platform::Fs& fs, const std::string& db_path, const std::string& root, int notes) {
  auto provider = storage::open_libsql_provider(fs, db_path, std::nullopt, root);
  if (!provider) {
    std::fprintf(stderr, "open: %s\n", provider.error().to_display().c_str());
    return false;
  }
  const bench::NoteCorpus corpus;
  bool ok = true;
  auto built = (*provider)->build([&](storage::LibsqlProvider::Builder& b) {
    const auto put = [&](const std::string& path, const std::string& text) {
      auto r = b.write_file_entry(
          root + "/" + path, {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, true);
      if (!r) std::fprintf(stderr, "%s: %s\n", path.c_str(), r.error().to_display().c_str());
      ok = ok && r.has_value();
    };
    for (int i = 0; i < notes && ok; ++i) put(bench::NoteCorpus::note_path(i), corpus.note(i));
    for (int i = 0; i < kBigFolderEntries && ok; ++i) {
      put("big/entry" + std::to_string(i) + ".md", "short");
    }
  });
  if (!built) std::fprintf(stderr, "build: %s\n", built.error().to_display().c_str());
  return ok && built.has_value();
}

// Median and slowest of `runs` timings of `fn`, in milliseconds.
void report(const std::string& what, int runs, const std::function<bool()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!fn()) {
      std::printf("  %-30s FAILED\n", what.c_str());
      return;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  const auto [low, high] = range(ms);
  std::printf("  %-30s %8.3f ms (%.3f-%.3f, %d runs)\n", what.c_str(), median(ms), low, high, runs);
}

// The match expression our search makes of plain words.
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

constexpr char kAnchorSql[] =
    "SELECT f.parent_id, f.name, f.kind, f.size FROM files_fts"
    " JOIN files f ON f.id = files_fts.rowid"
    " WHERE files_fts MATCH ?1 ORDER BY rank LIMIT 30";

// argv: database, match expression, rounds, queries per round. Prints the median
// time of one query in milliseconds and the rows of the last one.
constexpr char kPythonQuery[] = R"py(
import sqlite3, statistics, sys, time
db, expression, rounds, per_round = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
sql = sys.argv[5]
conn = sqlite3.connect(db)
rows = conn.execute(sql, (expression,)).fetchall()
times = []
for _ in range(rounds):
    start = time.perf_counter()
    for _ in range(per_round):
        rows = conn.execute(sql, (expression,)).fetchall()
    times.append((time.perf_counter() - start) * 1000 / per_round)
print(f"{statistics.median(times):.4f} {min(times):.4f} {max(times):.4f} {len(rows)}")
)py";

}  // namespace

int main(int argc, char** argv) {
  bench::Spawner spawner;  // first, before this process holds anything
  const int notes = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 11;
  const char* keep = std::getenv("QUILLORY_BENCH_DIR");
  const auto dir = keep ? std::filesystem::path(keep) / ("corpus-notes-" + std::to_string(notes))
                        : std::filesystem::temp_directory_path() /
                              ("quillory-libsql-bench-" + std::to_string(::getpid()));
  const std::string root = (dir / "vault").string();
  const std::string db_path = root + "/.quillory/quillory.db";
  std::filesystem::create_directories(root + "/.quillory");

  platform::PosixFs fs;
  if (!std::filesystem::exists(db_path)) {
    const auto built = Clock::now();
    if (!build_vault(fs, db_path, root, notes)) {
      std::filesystem::remove(db_path);
      return 1;
    }
    std::printf("built a vault of %d corpus notes in %.1f s\n", notes,
                std::chrono::duration<double>(Clock::now() - built).count());
  }

  auto provider = storage::open_libsql_provider(fs, db_path, std::nullopt, root);
  if (!provider) {
    std::fprintf(stderr, "open: %s\n", provider.error().to_display().c_str());
    return 1;
  }
  const storage::LibsqlProvider& p = **provider;
  const std::string note = root + "/big/entry1.md";
  int revision = 0;
  report("save an existing note", 200, [&] {
    return p.write_text(note, "short, revision " + std::to_string(++revision)).has_value();
  });
  report("list a 5,000-entry folder", 50, [&] {
    auto listing = p.list_directory(root + "/big");
    return listing && listing->files.size() == kBigFolderEntries;
  });
  p.checkpoint_wal();  // the python side reads the database file as it stands

  auto db = storage::open_libsql_database(db_path, std::nullopt);
  if (!db) return 1;
  auto conn = db->connect();
  if (!conn) return 1;
  auto anchor = conn->prepare(kAnchorSql);
  if (!anchor) return 1;

  const bench::NoteCorpus corpus;
  const std::string first_note = corpus.note(0);
  const std::string common = first_note.substr(first_note.find("\n\n") + 2, 2);
  const struct {
    const char* what;
    std::string query;
  } searches[] = {
      {"rare word", bench::kRareWord},
      {"absent word", bench::kAbsentWord},
      {"common two-letter prefix", common},
  };
  std::printf(
      "search, per query: ours against the raw FTS5 top 30; %d rounds of %d queries (1 when a"
      " query takes over 10 ms)\n",
      rounds, kQueriesPerRound);
  for (const auto& s : searches) {
    const std::string expression = fts_expression(s.query);
    std::vector<double> ours_ms, raw_ms;
    size_t ours_hits = 0, raw_rows = 0;
    // A query that reads most of the index runs once a round.
    const auto first = Clock::now();
    bool ok = p.search(root, s.query).has_value();
    const int per_round =
        std::chrono::duration<double, std::milli>(Clock::now() - first).count() > 10
            ? 1
            : kQueriesPerRound;
    for (int round = 0; round < rounds && ok; ++round) {
      auto start = Clock::now();
      for (int q = 0; q < per_round && ok; ++q) {
        auto found = p.search(root, s.query);
        ok = found.has_value();
        if (ok) ours_hits = found->files.size();
      }
      ours_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                        per_round);
      start = Clock::now();
      for (int q = 0; q < per_round && ok; ++q) {
        anchor->reset();
        anchor->bind_text(1, expression);
        raw_rows = 0;
        for (;;) {
          auto row = anchor->step();
          if (!row) {
            ok = false;
            break;
          }
          if (!*row) break;
          ++raw_rows;
          (void)anchor->column_int64(0);
          (void)anchor->column_text(1);
          (void)anchor->column_text(2);
          (void)anchor->column_int64(3);
        }
      }
      raw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() /
                       per_round);
    }
    if (!ok) {
      std::printf("  %s: a query FAILED\n", s.what);
      continue;
    }
    const bench::Run py =
        spawner.run({"python3", "-c", kPythonQuery, db_path, expression, std::to_string(rounds),
                     std::to_string(kQueriesPerRound), kAnchorSql},
                    dir.string(), "", dir.string());
    double py_ms = -1, py_low = -1, py_high = -1;
    size_t py_rows = 0;
    if (py.status != 0 ||
        std::sscanf(py.out.c_str(), "%lf %lf %lf %zu", &py_ms, &py_low, &py_high, &py_rows) != 4) {
      py_ms = -1;
    }
    const auto [ours_low, ours_high] = range(ours_ms);
    const auto [raw_low, raw_high] = range(raw_ms);
    std::printf("-- %s \"%s\"\n", s.what, s.query.c_str());
    std::printf("  ours                     %7.3f ms (%.3f-%.3f)  %zu hits\n", median(ours_ms),
                ours_low, ours_high, ours_hits);
    std::printf("  raw FTS5 top 30          %7.3f ms (%.3f-%.3f)  %zu rows   ours %.2fx",
                median(raw_ms), raw_low, raw_high, raw_rows, median(ours_ms) / median(raw_ms));
    if (s.what == searches[0].what) {
      std::printf(" (target <= %.1f): %s", kTargetRatio,
                  median(ours_ms) <= kTargetRatio * median(raw_ms) ? "met" : "MISSED");
    }
    std::printf("\n");
    if (py_ms > 0) {
      std::printf("  python3 sqlite3, same    %7.3f ms (%.3f-%.3f)  %zu rows   ours %.2fx\n", py_ms,
                  py_low, py_high, py_rows, median(ours_ms) / py_ms);
    } else {
      std::printf("  python3 sqlite3 FAILED: %s\n", py.out.substr(0, 200).c_str());
    }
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

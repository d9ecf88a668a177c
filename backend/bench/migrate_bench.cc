// Moving a folder vault into its database, as a user meets it, against python3's
// sqlite3 filling the same schema from the same folder. The vault is the shared note
// corpus (notes of about 3 KB in folders of 1,000). Both sides are whole processes
// started the same way: quillory-ipc answering one `migrate_fs_to_db` request and
// exiting (once without and once with a passphrase), and a python3 program that
// walks the folder, reads every note and inserts the folders, notes and texts into
// a copy of the empty database that our opener made, through the schema's own
// triggers, in one transaction. Runs take turns (ours plain, ours encrypted, python,
// ...); each figure is the median and range of the runs, with the process's peak
// resident memory beside its time.
//
// Usage: migrate_bench [notes [runs]]   (default: 100000 notes, 7 runs)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "note_corpus.h"
#include "platform/posix_fs.h"
#include "storage/libsql_provider.h"

namespace {

namespace stdfs = std::filesystem;
using namespace quillory;
using bench::median;
using bench::range;

constexpr double kTargetSeconds = 15;

// argv: the vault folder, the database to fill. Prints the count of notes.
constexpr char kPythonFill[] = R"py(
import os, sqlite3, sys
root, db_path = sys.argv[1], sys.argv[2]
conn = sqlite3.connect(db_path, isolation_level=None)
conn.execute("BEGIN")
ids = {root: None}
notes = 0
for folder, dirs, files in os.walk(root):
    dirs[:] = [d for d in dirs if not d.startswith(".")]
    parent = ids[folder]
    for d in dirs:
        cur = conn.execute("INSERT INTO files (parent_id, kind, name) VALUES (?, 'dir', ?)",
                           (parent, d))
        ids[os.path.join(folder, d)] = cur.lastrowid
    for f in files:
        if not f.endswith(".md"):
            continue
        with open(os.path.join(folder, f), "rb") as fh:
            data = fh.read()
        data.decode("utf-8")
        cur = conn.execute("INSERT INTO files (parent_id, kind, name, mime_type, size)"
                           " VALUES (?, 'file', ?, 'text/plain', ?)", (parent, f, len(data)))
        conn.execute("INSERT INTO file_content (file_id, data) VALUES (?, ?)",
                     (cur.lastrowid, data))
        notes += 1
conn.execute("COMMIT")
conn.close()
print(notes)
)py";

struct Side {
  explicit Side(const char* n) : name(n) {}
  const char* name;
  std::vector<double> seconds, mb;
};

void print(const Side& side, double anchor_s, double anchor_mb) {
  const auto [low, high] = range(side.seconds);
  std::printf("  %-26s %7.2f s (%.2f-%.2f)  peak %6.1f MB", side.name, median(side.seconds), low,
              high, median(side.mb));
  if (anchor_s > 0) {
    std::printf("   %.2fx python's time, %.2fx its memory", median(side.seconds) / anchor_s,
                median(side.mb) / anchor_mb);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  bench::Spawner spawner;  // first, before this process holds anything
  const int notes = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  bench::TempHome home;
  if (home.path().empty() || notes <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: migrate_bench [notes [runs]]\n");
    return 2;
  }
  // The vault that quillory-ipc serves for this home.
  const stdfs::path vault = stdfs::path(home.path()) / "Documents" / "Quillory";
  const stdfs::path hidden = vault / ".quillory";
  stdfs::create_directories(hidden);
  if (!bench::NoteCorpus().write_vault(vault, 0, notes)) {
    std::fprintf(stderr, "cannot write the vault\n");
    return 1;
  }
  // The python side fills a copy of an empty database made by our own opener, so
  // both fill the same tables, indexes and triggers.
  const std::string empty_db = home.path() + "/empty.db";
  const std::string python_db = home.path() + "/python.db";
  {
    platform::PosixFs fs;
    auto made = storage::open_libsql_provider(fs, empty_db, std::nullopt, vault.string());
    if (!made) {
      std::fprintf(stderr, "empty database: %s\n", made.error().to_display().c_str());
      return 1;
    }
  }
  const auto clear_databases = [&] {
    for (const char* name : {"quillory.db", "quillory.db-wal", "quillory.db-shm"}) {
      stdfs::remove(hidden / name);
    }
    stdfs::remove_all(hidden / "backups");
    stdfs::remove(python_db);
  };

  std::printf("migrate %d notes of about %zu bytes, %d runs each, interleaved\n", notes,
              bench::NoteCorpus::kNoteBytes, runs);
  Side plain{"quillory-ipc plain"}, encrypted{"quillory-ipc encrypted"},
      python{"python3 sqlite3 (anchor)"};
  const std::string expected = "{\"ok\":{\"files_imported\":" + std::to_string(notes) + ",";
  for (int run = 0; run < runs; ++run) {
    for (Side* side : {&plain, &encrypted}) {
      clear_databases();
      const std::string request =
          side == &plain
              ? R"({"cmd":"migrate_fs_to_db","args":{"force":false}})"
              : R"({"cmd":"migrate_fs_to_db","args":{"passphrase":"bench passphrase","force":false}})";
      const bench::Run r =
          spawner.run({QUILLORY_IPC_BINARY}, home.path(), request + std::string("\n"), home.path());
      if (r.status != 0 || !r.out.starts_with(expected)) {
        std::printf("%s failed: %s\n", side->name, r.out.substr(0, 300).c_str());
        return 1;
      }
      side->seconds.push_back(r.ms / 1000);
      side->mb.push_back(r.peak_mb);
    }
    clear_databases();
    stdfs::copy_file(empty_db, python_db);
    const bench::Run r = spawner.run({"python3", "-c", kPythonFill, vault.string(), python_db},
                                     home.path(), "", home.path());
    if (r.status != 0 || std::atoi(r.out.c_str()) != notes) {
      std::printf("python3 failed: %s\n", r.out.substr(0, 300).c_str());
      return 1;
    }
    python.seconds.push_back(r.ms / 1000);
    python.mb.push_back(r.peak_mb);
  }
  clear_databases();
  const double anchor_s = median(python.seconds);
  const double anchor_mb = median(python.mb);
  print(python, 0, 0);
  print(plain, anchor_s, anchor_mb);
  print(encrypted, anchor_s, anchor_mb);
  const double target = kTargetSeconds * notes / 100000;
  std::printf(
      "  target: under %.1f s plain and encrypted at this size (15 s at 100,000): %s\n", target,
      median(plain.seconds) < target && median(encrypted.seconds) < target ? "met" : "MISSED");
  std::printf("  peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              spawner.floor_mb());
  return 0;
}

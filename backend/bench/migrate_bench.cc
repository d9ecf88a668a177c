// Moving a folder vault into its database, as a user meets it, against the sqlite3
// command-line shell and python3's sqlite3 filling the same schema (its full-text
// index included) from the same folder. The vault is the shared note
// corpus (notes of about 3 KB in folders of 1,000). Both sides are whole processes
// started the same way: quillory-ipc answering one `migrate_fs_to_db` request and
// exiting (once without and once with a passphrase), and a python3 program that
// walks the folder, reads every note and inserts the folders, notes and texts into
// a copy of the empty database that our opener made, through the schema's own
// triggers, in one transaction; and `sqlite3` running a script that does the same,
// each note's text read by the shell's readfile() (the script, written before the
// runs, names the folders and notes as the walk found them). Runs take turns (ours
// plain, ours encrypted, sqlite3, python, ...); each figure is the median and range of
// the runs, with the process's peak resident memory beside its time. The sqlite3
// shell is the anchor of the targets (at most 0.8x its time, plain and encrypted).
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
constexpr double kTargetRatio = 0.8;

// An SQL string literal of `text`.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// The script that fills the database from the folder `root` as the python program
// does: the folders and notes (.md) below it, hidden folders left out, in one
// transaction. Each folder's id is kept in a table of the script's own.
std::string sqlite3_fill_script(const stdfs::path& root) {
  std::string sql = "BEGIN;\nCREATE TEMP TABLE ids (path TEXT PRIMARY KEY, id INTEGER);\n";
  std::vector<stdfs::path> folders = {root};
  while (!folders.empty()) {
    const stdfs::path folder = folders.back();
    folders.pop_back();
    const std::string parent =
        folder == root ? "NULL"
                       : "(SELECT id FROM ids WHERE path = " + quoted(folder.string()) + ")";
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory()) {
        if (name.starts_with('.')) continue;
        sql += "INSERT INTO files (parent_id, kind, name) VALUES (" + parent + ", 'dir', " +
               quoted(name) + ");\nINSERT INTO ids VALUES (" + quoted(entry.path().string()) +
               ", last_insert_rowid());\n";
        folders.push_back(entry.path());
      } else if (name.ends_with(".md")) {
        sql +=
            "INSERT INTO files (parent_id, kind, name, mime_type, size) VALUES (" + parent +
            ", 'file', " + quoted(name) + ", 'text/plain', " + std::to_string(entry.file_size()) +
            ");\nINSERT INTO file_content (file_id, data) VALUES (last_insert_rowid(), readfile(" +
            quoted(entry.path().string()) + "));\n";
      }
    }
  }
  return sql + "COMMIT;\nSELECT count(*) FROM file_content;\n";
}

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

void print(const Side& side, const Side* anchor = nullptr, const Side* other = nullptr) {
  const auto [low, high] = range(side.seconds);
  std::printf("  %-26s %7.2f s (%.2f-%.2f)  peak %6.1f MB", side.name, median(side.seconds), low,
              high, median(side.mb));
  if (anchor != nullptr) {
    const double ratio = median(side.seconds) / median(anchor->seconds);
    std::printf("   %.2fx sqlite3's time (target <= %.1f: %s), %.2fx its memory", ratio,
                kTargetRatio, ratio <= kTargetRatio ? "met" : "MISSED",
                median(side.mb) / median(anchor->mb));
  }
  if (other != nullptr) {
    std::printf("; %.2fx python's time", median(side.seconds) / median(other->seconds));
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
  const std::string sqlite3_db = home.path() + "/sqlite3.db";
  const std::string sqlite3_script = home.path() + "/fill.sql";
  bench::write_file_text(sqlite3_script, sqlite3_fill_script(vault));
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
    stdfs::remove(sqlite3_db);
  };

  std::printf("migrate %d notes of about %zu bytes, %d runs each, interleaved\n", notes,
              bench::NoteCorpus::kNoteBytes, runs);
  Side plain{"quillory-ipc plain"}, encrypted{"quillory-ipc encrypted"},
      sqlite3{"sqlite3 shell (anchor)"}, python{"python3 sqlite3"};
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
    stdfs::copy_file(empty_db, sqlite3_db);
    const bench::Run shell =
        spawner.run({"sh", "-c", "exec sqlite3 \"$1\" < \"$2\"", "sh", sqlite3_db, sqlite3_script},
                    home.path(), "", home.path());
    if (shell.status != 0 || std::atoi(shell.out.c_str()) != notes) {
      std::printf("sqlite3 failed: %s\n", shell.out.substr(0, 300).c_str());
      return 1;
    }
    sqlite3.seconds.push_back(shell.ms / 1000);
    sqlite3.mb.push_back(shell.peak_mb);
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
  print(sqlite3);
  print(python);
  print(plain, &sqlite3, &python);
  print(encrypted, &sqlite3, &python);
  const double target = kTargetSeconds * notes / 100000;
  std::printf(
      "  target: under %.1f s plain and encrypted at this size (15 s at 100,000): %s\n", target,
      median(plain.seconds) < target && median(encrypted.seconds) < target ? "met" : "MISSED");
  std::printf("  peak memory figures cannot read below %.1f MB, the starting helper's own\n",
              spawner.floor_mb());
  return 0;
}

/*
 * Checks run_migrations on real database files in temporary folders and on in-memory databases:
 * which versions it records, when it takes a backup, and what it refuses before writing. Several
 * tests reach an older state through make_version_one, which migrates fully and then undoes the
 * second version, and read the outcome back with versions and query_text. Where a test reopens a
 * file it prepared, an inner block closes the first connection before that. The SchemaTest fixture
 * then exercises the finished schema: its full-text index, cascading deletes, constraints and time
 * stamps.
 */
#include "storage/migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/database.h"
#include "test_files.h"

namespace quillory::storage {
namespace {

using ::testing::ElementsAre;
using testing::exec_ok;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::query_text;
using ::testing::SizeIs;
using ::testing::StartsWith;
using testing::TempDir;

platform::PosixFs host_fs;

// The database object is a local and is gone when this returns, so the connection moved out has to
// work without it.
Connection open_ok(const std::string& path, std::optional<std::string> passphrase = std::nullopt) {
  auto db = open_libsql_database(path, std::move(passphrase));
  EXPECT_TRUE(db) << db.error();
  auto conn = db->connect();
  EXPECT_TRUE(conn) << conn.error();
  return std::move(*conn);
}

// The order is set in the inner SELECT because group_concat joins rows as they arrive; versions 2
// and 1, stored in that order, still read as "1,2".
std::string versions(const Connection& conn) {
  return query_text(conn,
                    "SELECT group_concat(version, ',') FROM "
                    "(SELECT version FROM schema_version ORDER BY version)");
}

// Brings a database to the shape of the first schema version alone.
void make_version_one(const Connection& conn) {
  // Running the real scripts first and then undoing the second keeps the version 1 objects
  // textually those the app makes, which the schema check in run_migrations demands.
  ASSERT_TRUE(run_migrations(host_fs, conn, ":memory:"));
  exec_ok(conn,
          "DROP TRIGGER item_metadata_updated_at; DROP TABLE item_metadata;"
          "DELETE FROM schema_version WHERE version = 2");
}

TEST(MigrationTest, NewDatabaseGetsTheWholeSchemaWithoutABackup) {
  TempDir dir;
  const std::string path = dir.file("quillory.db");
  Connection conn = open_ok(path);
  ASSERT_TRUE(run_migrations(host_fs, conn, path));

  EXPECT_EQ(versions(conn), "1,2");
  // In LIKE an underscore stands for any one character, so 'files_fts_%' needs at least one more
  // character after "files_fts": the index's shadow tables drop out of the list while files_fts
  // itself stays.
  EXPECT_EQ(query_text(conn,
                       "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_schema "
                       "WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'files_fts_%' "
                       "ORDER BY name)"),
            "content_ad,content_ai,content_au,file_content,files,files_ad,files_ai,files_au,"
            "files_fts,files_updated_at,idx_files_name,idx_files_parent,idx_files_root_name,"
            "item_metadata,item_metadata_updated_at,schema_version");
  // Nothing was in it: a copy would only be clutter.
  EXPECT_THAT(dir.entries_starting_with("quillory.db.bak."), IsEmpty());
}

// Eight threads open one new file and migrate it together. Losing the race must be no error, and a
// loser that finds the tables already there must not take a backup of them either.
TEST(MigrationTest, OpenersStartingAtOnceMigrateOnce) {
  TempDir dir;
  const std::string path = dir.file("metadata.db");
  constexpr int kOpeners = 8;
  std::vector<std::string> errors(kOpeners);
  {
    // The threads join as this vector leaves its block, so errors is complete before it is read
    // below.
    std::vector<std::jthread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&, i] {
        Connection conn = open_ok(path);
        auto ran = run_migrations(host_fs, conn, path);
        // Each thread writes only the slot of its own index, so the vector needs no lock.
        if (!ran) errors[i] = ran.error();
      });
    }
  }
  EXPECT_THAT(errors, ::testing::Each(""));
  Connection conn = open_ok(path);
  EXPECT_EQ(query_text(conn, "SELECT group_concat(version, ',') FROM schema_version"), "1,2");
  EXPECT_THAT(dir.entries_starting_with("metadata.db.bak."), IsEmpty());
}

TEST(MigrationTest, UpToDateDatabaseIsLeftAlone) {
  TempDir dir;
  const std::string path = dir.file("quillory.db");
  {
    Connection conn = open_ok(path);
    ASSERT_TRUE(run_migrations(host_fs, conn, path));
  }
  // Clears whatever the first run may have left, so that a backup found below can only come from a
  // later run.
  for (const auto& name : dir.entries_starting_with("quillory.db.bak.")) {
    std::filesystem::remove(dir.file(name));
  }
  Connection conn = open_ok(path);
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  EXPECT_EQ(versions(conn), "1,2");
  EXPECT_THAT(dir.entries_starting_with("quillory.db.bak."), IsEmpty());

  // A newer program's database is opened unchanged.
  exec_ok(conn, "INSERT INTO schema_version(version) VALUES (5)");
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  EXPECT_EQ(versions(conn), "1,2,5");
  EXPECT_THAT(dir.entries_starting_with("quillory.db.bak."), IsEmpty());
}

// An upgrade of a database with rows in it must carry them over, and must copy the file as it was
// before the first change: the copy still says version 1 and has no item_metadata.
TEST(MigrationTest, VersionOneIsUpgradedAndBackedUpFirst) {
  TempDir dir;
  const std::string path = dir.file("metadata.db");
  {
    Connection conn = open_ok(path);
    make_version_one(conn);
    exec_ok(conn, "INSERT INTO files(kind, name) VALUES ('dir', 'notes')");
  }
  Connection conn = open_ok(path);
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  EXPECT_EQ(versions(conn), "1,2");
  EXPECT_EQ(query_text(conn, "SELECT name FROM files"), "notes");
  // The insert succeeds only if the second script really made its table, beyond recording its
  // version.
  exec_ok(conn, "INSERT INTO item_metadata(file_path, description) VALUES ('a.md', 'd')");

  const auto backups = dir.entries_starting_with("metadata.db.bak.");
  ASSERT_THAT(backups, SizeIs(1));
  Connection copy = open_ok(dir.file(backups[0]));
  EXPECT_EQ(versions(copy), "1");
  EXPECT_EQ(query_text(copy, "SELECT name FROM files"), "notes");
  EXPECT_EQ(query_text(copy, "SELECT count(*) FROM sqlite_schema WHERE name = 'item_metadata'"),
            "0");

  // A second upgrade within the same second keeps both copies.
  exec_ok(conn,
          "DROP TRIGGER item_metadata_updated_at; DROP TABLE item_metadata;"
          "DELETE FROM schema_version WHERE version = 2");
  // Of these two runs only the first has something to upgrade and so makes a copy. With the one
  // from the start and the one from the last run below, that gives three.
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  exec_ok(conn,
          "DROP TRIGGER item_metadata_updated_at; DROP TABLE item_metadata;"
          "DELETE FROM schema_version WHERE version = 2");
  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  EXPECT_THAT(dir.entries_starting_with("metadata.db.bak."), SizeIs(3));
}

// The backup is taken through the database, so rows still in the write-ahead
// log are in it, and it is encrypted with the source's key.
TEST(MigrationTest, BackupIsAConsistentCopyKeyedLikeTheSource) {
  TempDir dir;
  const std::string path = dir.file("quillory.db");
  Connection conn = open_ok(path, "pw");
  ASSERT_EQ(query_text(conn, "PRAGMA journal_mode=WAL"), "wal");
  make_version_one(conn);
  exec_ok(conn, "INSERT INTO files(kind, name) VALUES ('file', 'only-in-wal.md')");
  // A log with bytes in it shows that the newest rows need not be in the main file yet; a plain
  // copy of that file could miss them.
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);

  ASSERT_TRUE(run_migrations(host_fs, conn, path));
  const auto backups = dir.entries_starting_with("quillory.db.bak.");
  ASSERT_THAT(backups, SizeIs(1));
  const std::string copy_path = dir.file(backups[0]);

  // Opening the copy without a key has to fail: it shows that the backup did not come out as plain
  // text. The failure appears on connecting, not on opening.
  auto plain = open_libsql_database(copy_path, std::nullopt)->connect();
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error(), HasSubstr("not a database"));
  Connection copy = open_ok(copy_path, "pw");
  EXPECT_EQ(query_text(copy, "SELECT name FROM files"), "only-in-wal.md");
  EXPECT_EQ(versions(copy), "1");
  // The source's log is still there for its live connection.
  EXPECT_TRUE(std::filesystem::exists(path + "-wal"));
}

TEST(MigrationTest, InMemoryDatabaseIsMigratedWithoutBackup) {
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  // A backup named after ":memory:" would be a relative path and land in the working folder.
  // Moving into an empty folder makes such a file visible. The working folder belongs to the whole
  // process, so it is put back before the temporary folder goes away.
  std::filesystem::current_path(dir.path());
  {
    Connection conn = open_ok(":memory:");
    ASSERT_TRUE(run_migrations(host_fs, conn, ":memory:"));
    EXPECT_EQ(versions(conn), "1,2");
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_THAT(dir.entries_starting_with(""), IsEmpty());
}

// When the copy cannot be made the upgrade must not start: the version stays 1 and item_metadata
// does not appear.
TEST(MigrationTest, FailedBackupAppliesNothing) {
  TempDir dir;
  const std::string path = dir.file("quillory.db");
  Connection conn = open_ok(path);
  make_version_one(conn);
  // Folders in the way of the copy being built under every name the next seconds
  // can give.
  const std::time_t now = std::time(nullptr);
  // With a clock at 1000 this blocks the names for 1000 to 1004, so the run below must reach its
  // backup within those seconds.
  for (std::time_t t = now; t < now + 5; ++t) {
    // The inner folder x keeps each blocking folder from being empty, so it can be neither
    // replaced by a rename nor removed by a plain rmdir.
    std::filesystem::create_directories(path + ".bak." + std::to_string(t) + ".part/x");
  }
  auto ran = run_migrations(host_fs, conn, path);
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error(), StartsWith("Failed to backup DB: "));
  EXPECT_EQ(versions(conn), "1");
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM sqlite_schema WHERE name = 'item_metadata'"),
            "0");
  // These five are the blocking folders themselves: no copy was added and none of them was cleared
  // away.
  EXPECT_THAT(dir.entries_starting_with("quillory.db.bak."), SizeIs(5));
}

TEST(MigrationTest, FailingScriptIsReportedAndNotRecorded) {
  Connection conn = open_ok(":memory:");
  make_version_one(conn);
  // No page to spare: the second script's new table cannot be stored.
  exec_ok(conn, "VACUUM");
  // VACUUM has given back the pages freed by the dropped table, which the script could otherwise
  // reuse. Capping the size at the present count, say 20, makes the request for page 21 fail as
  // "full".
  const std::string pages = query_text(conn, "PRAGMA page_count");
  exec_ok(conn, ("PRAGMA max_page_count = " + pages).c_str());
  auto ran = run_migrations(host_fs, conn, ":memory:");
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error(), StartsWith("Migration V002 failed: "));
  EXPECT_THAT(ran.error(), HasSubstr("full"));
  // The version row must not outlive its failed script, or the next run would take the upgrade as
  // done.
  EXPECT_EQ(versions(conn), "1");
}

// A database from elsewhere runs no SQL of its own on the app's writes: anything in
// its schema that the migrations do not make, exactly so, is refused before any of
// them runs, by type and name; a file of the app's own, at any version, opens.
TEST(MigrationTest, SchemaObjectsTheAppDidNotMakeAreRefused) {
  // Each sql runs on a version 1 database, and named is how the refusal must end. The last case
  // keeps the name of an app trigger and changes only its body, so a check by name alone would let
  // it pass.
  const struct {
    const char* what;
    const char* sql;
    const char* named;
  } kCases[] = {
      {"a trigger on the files", "CREATE TRIGGER spy AFTER INSERT ON files BEGIN SELECT 1; END",
       "trigger 'spy'"},
      {"a view", "CREATE VIEW notes AS SELECT name FROM files", "view 'notes'"},
      {"a table", "CREATE TABLE extra (x)", "table 'extra'"},
      {"an index", "CREATE INDEX idx_extra ON files(size)", "index 'idx_extra'"},
      {"one of ours with another body",
       "DROP TRIGGER files_ai; CREATE TRIGGER files_ai AFTER INSERT ON files BEGIN"
       " INSERT INTO files_fts(rowid, name, body) VALUES (new.id, new.name, 'x'); END",
       "trigger 'files_ai'"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Connection conn = open_ok(":memory:");
    make_version_one(conn);
    exec_ok(conn, c.sql);
    auto ran = run_migrations(host_fs, conn, ":memory:");
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(),
              std::string("the database's schema holds objects Quillory did not make: ") + c.named);
    // Still at version 1: the refusal came before the pending second script.
    EXPECT_EQ(versions(conn), "1");
  }

  // Files of our own, new or migrated before, white space of another writer aside.
  TempDir dir;
  const std::string path = dir.file("quillory.db");
  {
    Connection conn = open_ok(path);
    make_version_one(conn);
    // SQLite keeps the line break and spaces of this statement in its schema table, so the stored
    // text differs from the app's own in white space alone.
    exec_ok(
        conn,
        "DROP INDEX idx_files_name; CREATE INDEX IF NOT EXISTS idx_files_name\n  ON files(name)");
  }
  // The first round upgrades from version 1, the second opens a file already at version 2; the
  // reformatted index must pass in both.
  for (int again = 0; again < 2; ++again) {
    Connection conn = open_ok(path);
    auto ran = run_migrations(host_fs, conn, path);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(versions(conn), "1,2");
  }
}

// The schema text is the app's own, but the rows of one of its objects are said to
// be elsewhere: in another table's pages, on a page of another kind, on a page of a
// note's bytes. The open is refused before anything is written, and the file is left
// byte for byte. (A root page past the end SQLite refuses itself, as it connects.)
TEST(MigrationTest, RootPagesThatPointElsewhereAreRefusedAndNothingIsWritten) {
  const struct {
    const char* what;
    const char* set;  // the root page `files` is given
  } kCases[] = {
      {"another table's pages", "(SELECT rootpage FROM sqlite_schema WHERE name = 'file_content')"},
      {"an index's page", "(SELECT rootpage FROM sqlite_schema WHERE name = 'idx_files_name')"},
      // The last page written: the end of the picture's bytes, which overflow its row.
      {"a page of a picture's bytes", "(SELECT page_count FROM pragma_page_count)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("quillory.db");
    {
      Connection conn = open_ok(path);
      ASSERT_TRUE(run_migrations(host_fs, conn, path));
      // The 20000 random bytes are far more than one page of the usual 4096 holds, so they spill
      // onto overflow pages at the end of the file, which the third case points to.
      exec_ok(conn,
              "INSERT INTO files(id, kind, name, mime_type) VALUES (1, 'file', 'p.png', "
              "'image/png'); INSERT INTO file_content VALUES (1, randomblob(20000))");
      // SQLite lets sqlite_schema be updated only while writable_schema is on. The set expression
      // is spliced in as a subquery, so the page number comes from this very file.
      const std::string tamper = std::string(
                                     "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET "
                                     "rootpage = ") +
                                 c.set + " WHERE name = 'files'; PRAGMA writable_schema = OFF";
      ASSERT_TRUE(conn.exec_on_own_shadow_tables(tamper.c_str()));
    }
    // Read after the tampering connection has closed and before the next one opens, so a write
    // made by connecting, checking or migrating would show in the comparison.
    const std::string before = test::slurp(path);
    Connection conn = open_ok(path);
    auto ran = run_migrations(host_fs, conn, path);
    ASSERT_FALSE(ran);
    EXPECT_THAT(ran.error(),
                StartsWith("the database's pages do not hold what its schema names ("));
    EXPECT_THAT(ran.error(), HasSubstr("is left as it is"));
    EXPECT_EQ(test::slurp(path), before);
    EXPECT_THAT(dir.entries_starting_with("quillory.db.bak"), IsEmpty());
  }
}

// Gives each test a freshly migrated in-memory database of its own, so ids start again at 1 and no
// rows carry over.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run_migrations(host_fs, conn_, ":memory:")); }

  // Returns the new row's id, which is also its rowid in files_fts and its file_id in
  // file_content.
  int64_t insert(const char* kind, const char* name, std::optional<int64_t> parent,
                 const char* mime = nullptr) {
    auto stmt = conn_.prepare(
        "INSERT INTO files(parent_id, kind, name, mime_type) VALUES (?1, ?2, ?3, ?4)");
    EXPECT_TRUE(stmt);
    // A parameter left unbound is NULL in SQLite: without a parent the entry sits at the top
    // level, and without a mime type the column stays null.
    if (parent) stmt->bind_int64(1, *parent);
    stmt->bind_text(2, kind);
    stmt->bind_text(3, name);
    if (mime) stmt->bind_text(4, mime);
    auto done = stmt->run();
    EXPECT_TRUE(done) << done.error();
    return conn_.last_insert_rowid();
  }

  void set_content(int64_t id, const std::string& text) {
    // OR REPLACE lets a test call this again for the same file, as a save over older content
    // would.
    auto stmt = conn_.prepare("INSERT OR REPLACE INTO file_content(file_id, data) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt);
    stmt->bind_int64(1, id);
    stmt->bind_blob(2, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    auto done = stmt->run();
    ASSERT_TRUE(done) << done.error();
  }

  // The coalesce tells a missing body, read as "null", from an indexed but empty one.
  std::string fts_body(int64_t id) {
    return query_text(
        conn_, "SELECT coalesce(body, 'null') FROM files_fts WHERE rowid = " + std::to_string(id));
  }

  Connection conn_ = open_ok(":memory:");
};

// Follows one note and one picture: both are indexed by name from the start, but only the text
// file's content reaches the body, so "not text" stays out although it was stored.
TEST_F(SchemaTest, FullTextIndexFollowsContentAndNames) {
  const int64_t note = insert("file", "plan.md", std::nullopt, "text/markdown");
  const int64_t image = insert("file", "pic.png", std::nullopt, "image/png");
  EXPECT_EQ(fts_body(note), "");

  set_content(note, "quarterly budget");
  set_content(image, "not text");
  EXPECT_EQ(fts_body(note), "quarterly budget");
  EXPECT_EQ(fts_body(image), "");
  EXPECT_EQ(query_text(conn_, "SELECT rowid FROM files_fts WHERE files_fts MATCH 'budget'"),
            std::to_string(note));

  // Rewriting the content replaces the indexed text.
  set_content(note, "annual review");
  EXPECT_EQ(query_text(conn_, "SELECT count(*) FROM files_fts WHERE files_fts MATCH 'budget'"),
            "0");

  // A name change re-indexes the name alone.
  exec_ok(conn_, "UPDATE files SET name = 'renamed.md' WHERE name = 'plan.md'");
  EXPECT_EQ(query_text(conn_, "SELECT name FROM files_fts WHERE rowid = " + std::to_string(note)),
            "renamed.md");
  // The body is empty after the rename although file_content still holds "annual review": code
  // that renames a file cannot count on its text staying searchable.
  EXPECT_EQ(fts_body(note), "");
}

// Deletes notes, which holds sub, which holds a.md, and expects only b.md to remain. Content and
// index rows go with their files, while the metadata row for a.md stays even though its file_id
// now names nothing.
TEST_F(SchemaTest, DeletingAFolderRemovesItsSubtreeButNotItsMetadata) {
  const int64_t top = insert("dir", "notes", std::nullopt);
  const int64_t sub = insert("dir", "sub", top);
  const int64_t leaf = insert("file", "a.md", sub, "text/markdown");
  set_content(leaf, "hello");
  const int64_t other = insert("file", "b.md", std::nullopt, "text/markdown");
  exec_ok(conn_,
          ("INSERT INTO item_metadata(file_id, summary) VALUES (" + std::to_string(leaf) + ", 's')")
              .c_str());

  exec_ok(conn_, ("DELETE FROM files WHERE id = " + std::to_string(top)).c_str());
  EXPECT_EQ(query_text(conn_, "SELECT group_concat(id) FROM files"), std::to_string(other));
  EXPECT_EQ(query_text(conn_, "SELECT count(*) FROM file_content"), "0");
  EXPECT_EQ(query_text(conn_, "SELECT group_concat(rowid) FROM files_fts"), std::to_string(other));
  EXPECT_EQ(query_text(conn_, "SELECT count(*) FROM item_metadata"), "1");
}

TEST_F(SchemaTest, ConstraintsRefuseBadRows) {
  // As the first row of a fresh database this folder gets id 1, which the statements below use as
  // parent and file_id.
  insert("dir", "notes", std::nullopt);
  // The first entry repeats a top-level name. Its parent is null, and SQL holds nulls distinct, so
  // a unique rule over parent and name would not catch it alone. Parent 999 is refused only while
  // the connection enforces foreign keys. A metadata row needs exactly one of file_id and
  // file_path: neither and both are refused.
  const char* refused[] = {
      "INSERT INTO files(kind, name) VALUES ('dir', 'notes')",
      "INSERT INTO files(parent_id, kind, name) VALUES (1, 'file', 'x'),"
      " (1, 'file', 'x')",
      "INSERT INTO files(kind, name) VALUES ('link', 'y')",
      "INSERT INTO files(parent_id, kind, name) VALUES (999, 'file', 'z')",
      "INSERT INTO item_metadata(description) VALUES ('no key')",
      "INSERT INTO item_metadata(file_id, file_path) VALUES (1, 'a.md')",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    EXPECT_FALSE(conn_.exec(sql));
  }
  // Names differing in case are different entries.
  exec_ok(conn_, "INSERT INTO files(kind, name) VALUES ('dir', 'Notes')");
}

// The rows start with a time in 2000, so a fresh stamp is told apart by its year, with no need to
// wait for the clock to move on.
TEST_F(SchemaTest, UpdatesStampTheirTimeUnlessTheySetIt) {
  exec_ok(
      conn_,
      "INSERT INTO files(kind, name, updated_at) VALUES ('file', 'a.md', '2000-01-01 00:00:00');"
      "INSERT INTO item_metadata(file_path, updated_at) VALUES ('a.md', '2000-01-01 00:00:00')");
  exec_ok(conn_, "UPDATE files SET size = 3; UPDATE item_metadata SET summary = 's'");
  EXPECT_THAT(query_text(conn_, "SELECT updated_at FROM files"),
              ::testing::Not(StartsWith("2000")));
  EXPECT_THAT(query_text(conn_, "SELECT updated_at FROM item_metadata"),
              ::testing::Not(StartsWith("2000")));

  // An update that sets updated_at itself must win over the trigger, so that a caller can store a
  // time of its choosing.
  exec_ok(conn_, "UPDATE files SET size = 4, updated_at = '2001-02-03 04:05:06'");
  EXPECT_EQ(query_text(conn_, "SELECT updated_at FROM files"), "2001-02-03 04:05:06");
}

}  // namespace
}  // namespace quillory::storage

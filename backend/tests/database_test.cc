/*
 * Checks how vault databases are opened, with and without a passphrase. Opening has two steps:
 * `open_libsql_database` checks the path and passphrase as values, and `connect` touches the file,
 * so a key that does not fit shows up there as "not a database". The tests pin the cipher and the
 * settings of new connections, and then how `db_health_check` treats the write-ahead log. Several
 * compare raw file bytes before and after, because a failed opening must leave the user's data as
 * it was.
 */
#include "storage/database.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "db_test_support.h"

namespace quillory::storage {
namespace {

using testing::exec_ok;
using ::testing::HasSubstr;
using testing::query_text;
using ::testing::StartsWith;
using testing::TempDir;

// Joins both steps and passes on the error of whichever fails. The `Database` is gone when this
// returns, so the connection has to work without it.
SqlResult<Connection> connect(const std::string& path, std::optional<std::string> passphrase) {
  auto db = open_libsql_database(path, std::move(passphrase));
  if (!db) return std::unexpected(db.error());
  return db->connect();
}

void write_note(const std::string& path, std::optional<std::string> passphrase) {
  auto conn = connect(path, std::move(passphrase));
  // Fatal for this helper only: the calling test goes on after a failure here.
  ASSERT_TRUE(conn) << conn.error();
  exec_ok(*conn, "CREATE TABLE notes(body TEXT); INSERT INTO notes VALUES ('secret words')");
}

// A missing file gives an empty string, the same as an empty file, so tests that compare bytes
// also check that the file exists or has content.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DatabaseTest, KeyedDatabaseOpensOnlyWithItsPassphrase) {
  TempDir dir;
  const std::string path = dir.file("vault.db");
  write_note(path, "pw");

  auto right = connect(path, "pw");
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(query_text(*right, "SELECT body FROM notes"), "secret words");

  // A wrong passphrase and none at all end in the same error, because in both cases the header
  // does not decode to that of a database.
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>("px"), std::optional<std::string>()}) {
    SCOPED_TRACE(wrong.value_or("<no passphrase>"));
    auto conn = connect(path, wrong);
    ASSERT_FALSE(conn);
    EXPECT_THAT(conn.error(), HasSubstr("not a database"));
  }

  // Nothing of the content or the plain header is readable on disk.
  const std::string raw = file_bytes(path);
  EXPECT_EQ(raw.find("secret words"), std::string::npos);
  EXPECT_EQ(raw.find("SQLite format 3"), std::string::npos);
}

// The reverse mismatch: giving a passphrase does not encrypt an existing plain file, it fails.
TEST(DatabaseTest, PlainDatabaseDoesNotOpenWithAPassphrase) {
  TempDir dir;
  const std::string path = dir.file("plain.db");
  write_note(path, std::nullopt);
  EXPECT_THAT(file_bytes(path), StartsWith("SQLite format 3"));

  auto keyed = connect(path, "pw");
  ASSERT_FALSE(keyed);
  EXPECT_THAT(keyed.error(), HasSubstr("not a database"));
}

// The cipher is part of the file format: a file keyed by us must be an
// aes256cbc file, not the library's default cipher.
TEST(DatabaseTest, KeyedFilesUseTheAes256CbcCipher) {
  TempDir dir;
  const std::string path = dir.file("vault.db");
  write_note(path, "pw");

  // Goes past our own opening code to the SQLite library, so that the cipher is named here and not
  // taken from the code under test.
  const auto read_with_cipher = [&path](const char* cipher) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The cipher has to be chosen before the key is set. Neither call reads the file, so a
    // mismatch first shows in the query below, whose result is what the lambda returns.
    sqlite3mc_config(db, "default:cipher", sqlite3mc_cipher_index(cipher));
    sqlite3_key_v2(db, "main", "pw", 2);
    const int rc = sqlite3_exec(db, "SELECT body FROM notes", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return rc;
  };
  EXPECT_EQ(read_with_cipher("aes256cbc"), SQLITE_OK);
  // The counter-check: if the cipher setting had no effect, this would succeed as well.
  EXPECT_EQ(read_with_cipher("chacha20"), SQLITE_NOTADB);
}

// These inputs are refused before any connection is made. The prefix follows from whether a
// passphrase was given, not from what is wrong: the broken UTF-8 path with "pw" is reported as an
// encrypted DB. The last path needs its explicit length of 11, since a C string would end at the
// NUL and name "/tmp/a" instead.
TEST(DatabaseTest, OpenStepFailures) {
  const struct {
    std::string path;
    std::optional<std::string> passphrase;
    const char* prefix;
  } cases[] = {
      {"/tmp/x.db", std::string(), "Failed to open encrypted DB: "},
      {"/tmp/\xff\xfe.db", std::nullopt, "Failed to open DB: "},
      {"/tmp/\xc3(.db", std::string("pw"), "Failed to open encrypted DB: "},
      {std::string("/tmp/a\0b.db", 11), std::nullopt, "Failed to open DB: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto db = open_libsql_database(c.path, c.passphrase);
    ASSERT_FALSE(db);
    EXPECT_THAT(db.error(), StartsWith(c.prefix));
  }
  // The empty passphrase says why it is refused.
  EXPECT_EQ(open_libsql_database("/tmp/x.db", "").error(),
            "Failed to open encrypted DB: the passphrase is empty");
}

// SQLite keeps these settings per connection and not in the file, so each `connect` has to apply
// them again. The timeout is in milliseconds: a locked database is retried for up to five seconds.
TEST(DatabaseTest, EveryConnectionHasTheSettingsTheSchemaNeeds) {
  TempDir dir;
  for (const std::optional<std::string>& passphrase :
       {std::optional<std::string>(), std::optional<std::string>("pw")}) {
    SCOPED_TRACE(passphrase.value_or("<plain>"));
    auto conn = connect(dir.file(passphrase ? "keyed.db" : "plain.db"), passphrase);
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(query_text(*conn, "PRAGMA foreign_keys"), "1");
    EXPECT_EQ(query_text(*conn, "PRAGMA recursive_triggers"), "0");
    EXPECT_EQ(query_text(*conn, "PRAGMA busy_timeout"), "5000");
  }
}

// A database file may come from elsewhere: the connection takes SQLite's defences for
// such files, and never opens a link as the file, while a link among its folders (the
// user's own, like a linked home) is followed.
TEST(DatabaseTest, ConnectionsDefendAgainstFilesFromElsewhere) {
  TempDir dir;
  auto conn = connect(dir.file("vault.db"), std::nullopt);
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(query_text(*conn, "PRAGMA trusted_schema"), "0");
  EXPECT_EQ(query_text(*conn, "PRAGMA cell_size_check"), "1");
  exec_ok(*conn, "CREATE TABLE t(x); CREATE VIEW v AS SELECT x FROM t");
  // Creating a view is allowed, but reading through one is refused, because a view in a foreign
  // file can run SQL that the caller did not write.
  EXPECT_FALSE(conn->exec("SELECT * FROM v"));
  // No SQL rewrites the schema behind the library's back.
  (void)conn->exec("PRAGMA writable_schema = ON");
  EXPECT_FALSE(conn->exec("UPDATE sqlite_schema SET sql = 'CREATE TABLE t(y)' WHERE name = 't'"));

  std::filesystem::create_directory(dir.file("real"));
  std::filesystem::create_directory_symlink(dir.file("real"), dir.file("linked"));
  // Two kinds of link: "linked" is a folder on the way to the file, link.db is the last step of
  // the path. Only the second is refused.
  std::filesystem::create_symlink(dir.file("vault.db"), dir.file("real/link.db"));
  const std::string before = file_bytes(dir.file("vault.db"));
  auto refused = connect(dir.file("real/link.db"), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            dir.file("real/link.db") + " is a symbolic link, which is never opened as a database");
  EXPECT_EQ(file_bytes(dir.file("vault.db")), before);
  auto through_folder = connect(dir.file("linked/own.db"), std::nullopt);
  ASSERT_TRUE(through_folder) << through_folder.error();
  exec_ok(*through_folder, "CREATE TABLE t(x)");
  // The file appears in the real folder, which shows that the folder link was followed.
  EXPECT_TRUE(std::filesystem::exists(dir.file("real/own.db")));
}

// SQLite can read names starting with "file:" as URIs. Taken that way, this one would open a
// database in memory and the user's notes would be gone on closing.
TEST(DatabaseTest, RelativeNameStartingWithFileIsAPlainFile) {
  TempDir dir;
  const auto old_cwd = std::filesystem::current_path();
  // The name has to be relative to start with "file:", so the test works inside the temporary
  // folder. The connection closes before the old folder is restored.
  std::filesystem::current_path(dir.path());
  {
    auto conn = connect("file:odd.db?mode=memory", std::nullopt);
    ASSERT_TRUE(conn) << conn.error();
    exec_ok(*conn, "CREATE TABLE t(x)");
  }
  std::filesystem::current_path(old_cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.file("file:odd.db?mode=memory")));
}

TEST(DatabaseHealthCheckTest, AnswersWhetherThePassphraseFits) {
  TempDir dir;
  const std::string path = dir.file("vault.db");
  write_note(path, "pw");

  EXPECT_TRUE(db_health_check(path, "pw"));
  auto wrong = db_health_check(path, "px");
  ASSERT_FALSE(wrong);
  EXPECT_THAT(wrong.error(), HasSubstr("not a database"));
  EXPECT_EQ(db_health_check(path, "").error(),
            "Failed to open encrypted DB: the passphrase is empty");
}

// A missing file is not an error here, so a good answer does not prove that a database was there
// before. A caller who needs to know that has to look first.
TEST(DatabaseHealthCheckTest, CreatesAMissingFile) {
  TempDir dir;
  const std::string path = dir.file("new.db");
  EXPECT_TRUE(db_health_check(path, std::nullopt));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DatabaseHealthCheckTest, FoldsTheWriteAheadLogOfALiveDatabase) {
  TempDir dir;
  const std::string path = dir.file("vault.db");
  // Kept open during the check: as the last connection to close, the check's own would remove the
  // log and hide the difference between truncating and deleting.
  auto live = connect(path, "pw");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(query_text(*live, "PRAGMA journal_mode=WAL"), "wal");
  exec_ok(*live, "CREATE TABLE t(x); INSERT INTO t VALUES (1)");
  ASSERT_GT(std::filesystem::file_size(path + "-wal"), 0u);

  EXPECT_TRUE(db_health_check(path, "pw"));
  // The log is truncated, never deleted: the live connection still uses it.
  ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(std::filesystem::file_size(path + "-wal"), 0u);
  // The row has moved from the log into the main file, and the open connection still finds it.
  EXPECT_EQ(query_text(*live, "SELECT x FROM t"), "1");
}

// A wrong key must not touch what a crash left: closing its connection would
// otherwise fold the log into the file through that key and delete it.
TEST(DatabaseTest, WrongPassphraseLeavesTheLogOfACrashAlone) {
  TempDir dir;
  const std::string live_path = dir.file("live.db");
  auto live = connect(live_path, "pw");
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(query_text(*live, "PRAGMA journal_mode=WAL"), "wal");
  exec_ok(*live, "CREATE TABLE t(x); INSERT INTO t VALUES ('committed before the crash')");
  // The files as a killed process leaves them: the row lives only in the log.
  const std::string path = dir.file("crashed.db");
  // Copied while `live` is open, since closing it would fold the log into the file and leave
  // nothing to test.
  std::filesystem::copy_file(live_path, path);
  std::filesystem::copy_file(live_path + "-wal", path + "-wal");
  const std::string db_before = file_bytes(path);
  const std::string log_before = file_bytes(path + "-wal");
  // Without this, an empty log would make the comparisons below pass for nothing.
  ASSERT_FALSE(log_before.empty());

  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>("px"), std::optional<std::string>()}) {
    SCOPED_TRACE(wrong.value_or("<no passphrase>"));
    // Both ways in are tried, because the health check folds the log on success and must not get
    // that far with a key that does not fit.
    EXPECT_FALSE(connect(path, wrong));
    EXPECT_FALSE(db_health_check(path, wrong));
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    EXPECT_EQ(file_bytes(path + "-wal"), log_before);
    EXPECT_EQ(file_bytes(path), db_before);
  }
  // The final proof that the log is whole: with the right passphrase, SQLite recovers the
  // committed row from it.
  auto right = connect(path, "pw");
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(query_text(*right, "SELECT x FROM t"), "committed before the crash");
}

}  // namespace
}  // namespace quillory::storage

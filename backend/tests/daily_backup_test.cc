/*
 * Checks the daily copy of the vault database: when it is made, which old copies are pruned, and
 * what is logged when something fails. `write_daily_db_backup` returns nothing to the tests, so
 * they judge it by the files in `backups` and by the log lines that the fixture captures. The date
 * passed in decides the name of the copy, while pruning goes by the files' modification times,
 * which come from the real clock. The tests set the two independently of each other.
 */
#include "vault/daily_backup.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "test_files.h"

namespace quillory::vault {
namespace {

namespace stdfs = std::filesystem;
using storage::testing::exec_ok;
using storage::testing::query_text;

// 2026-12-15 10:00:00 UTC.
const auto kToday = std::chrono::system_clock::from_time_t(1797328800);

// Gives each test its own vault folder and a logger whose output stays in memory.
class DailyBackupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // spdlog refuses to register a name twice, so a logger left under this name has to go first.
    // The sink must be in place before the code under test logs, or its lines would not reach
    // `log_lines`.
    spdlog::drop("quillory_lib::fileutils");
    sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    // Level and message without a time, so that lines can be compared whole, as in "info [libsql]
    // ...".
    sink_->set_pattern("%l %v");
    spdlog::register_logger(std::make_shared<spdlog::logger>("quillory_lib::fileutils", sink_));
    stdfs::create_directories(vault_dir());
  }
  void TearDown() override { spdlog::drop("quillory_lib::fileutils"); }

  std::string vault_dir() const { return tmp_.file(".quillory"); }
  std::string db_path() const { return vault_dir() + "/quillory.db"; }
  std::string backups() const { return vault_dir() + "/backups"; }

  storage::Database open_db(std::optional<std::string> passphrase = std::nullopt) {
    auto db = storage::open_libsql_database(db_path(), std::move(passphrase));
    EXPECT_TRUE(db.has_value()) << db.error();
    // The first connection creates the file.
    auto conn = db->connect();
    EXPECT_TRUE(conn.has_value()) << conn.error();
    return std::move(*db);
  }

  // A file in the backups folder, last modified `days` before today.
  void aged(const std::string& name, int days) {
    const std::string path = backups() + "/" + name;
    test::put(path, "old backup");
    // Has to follow the write, which sets the modification time to now.
    stdfs::last_write_time(path,
                           stdfs::file_time_type::clock::now() - std::chrono::hours(24 * days));
  }

  std::vector<std::string> backup_names() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(backups())) names.push_back(e.path().filename());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines = sink_->last_formatted();
    // The sink returns lines with their line end, which the expected texts do not have.
    for (std::string& line : lines) {
      if (line.ends_with('\n')) line.pop_back();
    }
    return lines;
  }

  storage::testing::TempDir tmp_;
  platform::PosixFs fs_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST_F(DailyBackupTest, EightBackupsBecomeSevenAndTheDayIsCopiedOnce) {
  storage::Database db = open_db();
  {
    auto conn = db.connect();
    ASSERT_TRUE(conn.has_value());
    exec_ok(*conn, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  }
  // Day 1 becomes 19 days old and day 7 becomes 13, so quillory-20261201.db is the oldest. Today's
  // copy makes eight, one more than the seven that are kept.
  for (int day = 1; day <= 7; ++day)
    aged("quillory-2026120" + std::to_string(day) + ".db", 20 - day);

  write_daily_db_backup(fs_, db, kToday);
  const std::string today = backups() + "/quillory-20261215.db";
  // The oldest by modification time goes, whatever its name says.
  EXPECT_EQ(backup_names(),
            (std::vector<std::string>{"quillory-20261202.db", "quillory-20261203.db",
                                      "quillory-20261204.db", "quillory-20261205.db",
                                      "quillory-20261206.db", "quillory-20261207.db",
                                      "quillory-20261215.db"}));
  // The order counts: the new copy is written before an old one is pruned.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"info [libsql] daily backup written: " + today,
                                                   "info [libsql] backup pruned: " + backups() +
                                                       "/quillory-20261201.db"}));

  auto copy = storage::open_libsql_database(today, std::nullopt)->connect();
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(query_text(*copy, "SELECT count(*) FROM t"), "1");

  // Later the same day: the copy stays as it was and nothing more is logged.
  {
    auto conn = db.connect();
    exec_ok(*conn, "INSERT INTO t VALUES (2);");
  }
  // 13 hours on is 23:00 UTC on the same date, so the name is already taken. The count of 1 below
  // shows that the existing copy was not refreshed with the second row.
  write_daily_db_backup(fs_, db, kToday + std::chrono::hours(13));
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(query_text(*copy, "SELECT count(*) FROM t"), "1");
}

TEST_F(DailyBackupTest, OnlyThisDatabasesDailyCopiesAreCandidates) {
  storage::Database db = open_db();
  // Six candidates, 31 to 36 days old; today's copy will be the seventh, which is still within the
  // limit.
  for (int day = 1; day <= 6; ++day)
    aged("quillory-2026110" + std::to_string(day) + ".db", 30 + day);
  // Never counted: another stem, another ending, a temporary name, and the copies
  // that a migration or a reset keeps, however old and however many.
  aged("other-20261101.db", 90);
  aged("quillory-20261101.db.bak", 90);
  aged("quillory.db", 90);
  aged("quillory-2026110.db", 90);
  aged("quillory-replaced-20261001-120000.db", 90);
  aged("quillory-replaced-20261001-120000-1.db", 90);
  aged("quillory-replaced-20261001-120000.db-wal", 90);
  write_daily_db_backup(fs_, db, kToday);
  // Exactly seven candidates: nothing is deleted.
  EXPECT_EQ(backup_names().size(), 14u);
  // Each new week adds an eighth candidate and so forces a deletion. The files aged 90 days are
  // older than any daily copy, so they would go first if the name filter let them through.
  for (int week = 1; week <= 3; ++week) {
    write_daily_db_backup(fs_, db, kToday + std::chrono::hours(24 * 7 * week));
  }
  for (const char* kept : {"quillory-replaced-20261001-120000.db",
                           "quillory-replaced-20261001-120000-1.db", "other-20261101.db"}) {
    EXPECT_TRUE(stdfs::exists(backups() + "/" + kept)) << kept;
  }

  // A folder with a daily copy's name counts, and its deletion fails and is logged.
  stdfs::create_directories(backups() + "/quillory-20200101.db");
  // A year old, so it is the oldest candidate and the one that pruning picks.
  stdfs::last_write_time(backups() + "/quillory-20200101.db",
                         stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  // The copy for this date exists already, so nothing is written, yet pruning still runs. It now
  // finds eight candidates, the folder among them.
  write_daily_db_backup(fs_, db, kToday);
  EXPECT_TRUE(stdfs::is_directory(backups() + "/quillory-20200101.db"));
  const auto lines = log_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("warning [libsql] backup prune failed for " + backups() +
                                       "/quillory-20200101.db: "))
      << lines.back();
}

// The copy has to be made through the database, with its key, and not from the bytes of the main
// file. Both the plain and the keyed form are tried, each in a fresh vault folder.
TEST_F(DailyBackupTest, CopyHoldsRowsStillInTheWriteAheadLog) {
  for (const std::optional<std::string>& passphrase :
       {std::optional<std::string>(), std::optional<std::string>("vault pass")}) {
    SCOPED_TRACE(passphrase.value_or("plain"));
    stdfs::remove_all(vault_dir());
    stdfs::create_directories(vault_dir());
    storage::Database db = open_db(passphrase);
    auto writer = db.connect();
    ASSERT_TRUE(writer.has_value()) << writer.error();
    // Turning off automatic checkpoints keeps the rows in the log. `writer` also has to stay open
    // during the backup, because SQLite folds the log into the file when the last connection
    // closes.
    exec_ok(*writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    exec_ok(*writer, "CREATE TABLE notes(body TEXT);");
    for (int i = 0; i < 50; ++i) exec_ok(*writer, "INSERT INTO notes VALUES ('newest rows');");
    // The rows live only in the log so far: a byte copy of the main file would lose them.
    ASSERT_GT(stdfs::file_size(db_path() + "-wal"), 0u);

    write_daily_db_backup(fs_, db, kToday);
    const std::string copy_path = backups() + "/quillory-20261215.db";
    auto copy = storage::open_libsql_database(copy_path, passphrase)->connect();
    ASSERT_TRUE(copy.has_value()) << copy.error();
    EXPECT_EQ(query_text(*copy, "SELECT count(*) FROM notes"), "50");
    // A plain copy of a keyed vault would put the notes on disk unencrypted, hence both checks:
    // the text is not in the raw bytes, and opening without a passphrase fails.
    if (passphrase) {
      // Keyed like the source: the plain form does not open it.
      EXPECT_EQ(test::slurp(copy_path).find("newest rows"), std::string::npos);
      EXPECT_FALSE(storage::open_libsql_database(copy_path, std::nullopt)->connect().has_value());
    }
  }
}

// A failed backup is skipped with a warning and leaves no partial file behind.
TEST_F(DailyBackupTest, FailuresAreLoggedAndNeverCopyHalfWay) {
  // The backups folder cannot be made: a file has its name.
  test::put(backups(), "not a folder");
  storage::Database db = open_db();
  write_daily_db_backup(fs_, db, kToday);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"warning [libsql] daily backup skipped: Not a "
                                                  "directory (os error 20)"});
  // Clears the way, so that the next call gets past the folder and fails at the copy itself.
  stdfs::remove(backups());

  // A database file that is gone is not created by the copy.
  stdfs::remove(db_path());
  write_daily_db_backup(fs_, db, kToday);
  // SQLite creates a missing file by default; here that would turn a lost vault into an empty one
  // and back that up.
  EXPECT_FALSE(stdfs::exists(db_path()));
  EXPECT_TRUE(backup_names().empty());
  EXPECT_TRUE(log_lines().back().starts_with("warning [libsql] daily backup skipped: copy " +
                                             db_path() + " -> " + backups() +
                                             "/quillory-20261215.db: No such file"))
      << log_lines().back();

  // Opening may refuse this path, so the log is checked only if a database object came back.
  auto rootless = storage::open_libsql_database("/", std::nullopt);
  if (rootless) {
    write_daily_db_backup(fs_, *rootless, kToday);
    EXPECT_EQ(log_lines().back(), "warning [libsql] daily backup skipped: no parent dir");
  }
}

}  // namespace
}  // namespace quillory::vault

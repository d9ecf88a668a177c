#include "vault/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "db_test_support.h"
#include "platform/leftover_journal.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "test_files.h"

namespace quillory::vault {
namespace {

namespace stdfs = std::filesystem;

// The vault's own folder holds nothing of the user's: what killed migrations and
// backups left there goes by its name, once it is an hour old.
TEST(LeftoversTest, OwnFolderLeftoversGoByTheirNamesOnceStale) {
  storage::testing::TempDir dir;
  const std::string vault = dir.file("vault");
  const struct {
    const char* path;
    bool removed;
  } cases[] = {
      {".quillory/quillory.db.migrating", true},
      {".quillory/quillory.db.migrating-wal", true},
      {".quillory/quillory.db.migrating-shm", true},
      {".quillory/quillory.db.migrating.bak.1797328800", true},
      {".quillory/metadata.db.bak.1797328800.part", true},
      {".quillory/quillory.db.bak.1797328800-1.part-journal", true},
      {".quillory/backups/quillory-20261215.db.part", true},
      {".quillory/backups/quillory-20261215.db.part-journal", true},
      // What they are made from stays, and so does everything outside the own folder.
      {".quillory/quillory.db", false},
      {".quillory/quillory.db-wal", false},
      {".quillory/metadata.db.bak.1797328800", false},
      {".quillory/backups/quillory-20261215.db", false},
      {".quillory/backups/quillory-replaced-20261215-100000.db", false},
      {"notes/quillory.db.migrating", false},
      {"notes/.a.md.tmp-0123456789abcdef", false},
  };
  for (const auto& c : cases) test::put(vault + "/" + c.path, "x");
  platform::PosixFs fs;
  // Within the hour nothing goes.
  remove_own_leftovers(fs, vault, std::chrono::system_clock::now());
  for (const auto& c : cases) EXPECT_TRUE(stdfs::exists(vault + "/" + c.path)) << c.path;
  remove_own_leftovers(fs, vault, std::chrono::system_clock::now() + std::chrono::hours(2));
  for (const auto& c : cases) {
    EXPECT_EQ(stdfs::exists(vault + "/" + c.path), !c.removed) << c.path;
  }
}

// Everywhere else only what a killed run recorded goes: the temporary sibling of a
// write cut short before its rename, the staging folder of an import; a user's files
// and folders named like them stay at any age, as does what a live run records, a
// link put where a record points, and what was settled.
TEST(LeftoversTest, OnlyWhatAKilledRunRecordedGoes) {
  storage::testing::TempDir dir;
  const std::string vault = dir.file("vault");
  const std::string journals = dir.file("journal");
  platform::PosixFs fs;
  const std::vector<std::string> users = {
      vault + "/notes/.a.md.tmp-0123456789abcdef",
      vault + "/.quillory-import-0123456789abcdef/mine.md",
      vault + "/.staging/intro-1714521600-0123abcd/index.html",
  };
  for (const std::string& path : users) test::put(path, "mine");
  test::put(vault + "/notes/b.md", "old b");
  test::put(dir.file("outside/keep.md"), "keep");

  auto killed = platform::LeftoverJournal::start(fs, journals);
  ASSERT_TRUE(killed);
  fs.set_leftover_recorder(killed.get());
  std::ostringstream diagnostics;
  auto provider = storage::open_fs_provider(vault, fs, diagnostics);
  ASSERT_TRUE(provider->write_text(vault + "/notes/c.md", "c"));
  auto half_written = fs.write_temp_sibling(vault + "/notes/b.md", "new b", false);
  ASSERT_TRUE(half_written);
  auto staging = provider->begin_bulk_import(vault + "/notes/In");
  ASSERT_TRUE(staging);
  ASSERT_TRUE(provider->write_text(*staging + "/n.md", "n"));
  const std::string linked = vault + "/linked";
  fs.leftovers().staged(linked);
  stdfs::create_directory_symlink(dir.file("outside"), linked);

  // A second run still going: its record is its own.
  auto live = platform::LeftoverJournal::start(fs, journals);
  ASSERT_TRUE(live);
  fs.set_leftover_recorder(live.get());
  auto running = fs.write_temp_sibling(vault + "/notes/c.md", "later c", false);
  ASSERT_TRUE(running);
  fs.set_leftover_recorder(nullptr);

  killed->test_abandon();
  std::vector<std::string> removed = platform::remove_recorded_leftovers(fs, journals);
  std::sort(removed.begin(), removed.end());
  std::vector<std::string> expected = {*half_written, *staging};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  for (const std::string& path : users) EXPECT_EQ(test::slurp(path), "mine") << path;
  EXPECT_EQ(test::slurp(vault + "/notes/b.md"), "old b");
  EXPECT_EQ(test::slurp(vault + "/notes/c.md"), "c");
  EXPECT_TRUE(stdfs::exists(*running));
  EXPECT_TRUE(stdfs::is_symlink(linked));
  EXPECT_EQ(test::slurp(dir.file("outside/keep.md")), "keep");
  // The killed run's journal is done with; the live one's stays.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(journals), {}), 1);
  EXPECT_TRUE(platform::remove_recorded_leftovers(fs, journals).empty());
  EXPECT_TRUE(stdfs::exists(*running));
  provider.reset();
  live.reset();
  EXPECT_EQ(std::distance(stdfs::directory_iterator(journals), {}), 0);
}

// A long-lived run starts its journal afresh once nothing is outstanding, and what it
// stages after that is on record as before.
TEST(LeftoversTest, AJournalStartedAfreshKeepsRecording) {
  storage::testing::TempDir dir;
  const std::string journals = dir.file("journal");
  platform::PosixFs fs;
  auto journal = platform::LeftoverJournal::start(fs, journals);
  ASSERT_TRUE(journal);
  const auto files = [&] {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(journals)) out.push_back(e.path().string());
    return out;
  };
  const std::vector<std::string> first = files();
  ASSERT_EQ(first.size(), 1u);
  const std::string long_name = dir.file(std::string(4000, 'x'));
  for (int i = 0; i < 300; ++i) {
    journal->staged(long_name);
    journal->settled(long_name);
  }
  const std::vector<std::string> now = files();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now, first);
  const std::string later = dir.file("later.tmp");
  journal->staged(later);
  test::put(later, "staged");
  journal->test_abandon();
  EXPECT_EQ(platform::remove_recorded_leftovers(fs, journals), std::vector<std::string>{later});
  EXPECT_FALSE(stdfs::exists(later));
}

}  // namespace
}  // namespace quillory::vault

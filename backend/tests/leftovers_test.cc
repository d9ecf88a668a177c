#include "vault/leftovers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "test_files.h"

namespace quillory::vault {
namespace {

namespace stdfs = std::filesystem;

TEST(LeftoversTest, OnlyOurStaleLeftoversGo) {
  storage::testing::TempDir dir;
  const std::string vault = dir.file("vault");
  const std::string tmp = ".tmp-0123456789abcdef";
  const struct {
    const char* path;
    bool removed;
  } cases[] = {
      // Temporary siblings of killed writes, anywhere in the tree.
      {"notes/.a.md.tmp-0123456789abcdef", true},
      {".top.md.tmp-fedcba9876543210", true},
      {".quillory/.settings.json.tmp-0123456789abcdef", true},
      {".quillory/blobs/ab/.abab.bin.tmp-0123456789abcdef", true},
      // Names that only look alike, and plug-in files.
      {"notes/a.md.tmp-0123456789abcdef", false},
      {"notes/.a.md.tmp-0123456789ABCDEF", false},
      {"notes/.a.md.tmp-0123456789abcde", false},
      {"notes/.a.md.tmp-0123456789abcdef.md", false},
      {".quillory/plugins/p/.main.js.tmp-0123456789abcdef", false},
      // Migration and backup leftovers in the vault's own folder.
      {".quillory/quillory.db.migrating", true},
      {".quillory/quillory.db.migrating-wal", true},
      {".quillory/quillory.db.migrating-shm", true},
      {".quillory/quillory.db.migrating.bak.1797328800", true},
      {".quillory/metadata.db.bak.1797328800.part", true},
      {".quillory/quillory.db.bak.1797328800-1.part-journal", true},
      {".quillory/backups/quillory-20261215.db.part", true},
      {".quillory/backups/quillory-20261215.db.part-journal", true},
      // What they are made from stays.
      {".quillory/quillory.db", false},
      {".quillory/quillory.db-wal", false},
      {".quillory/metadata.db.bak.1797328800", false},
      {".quillory/backups/quillory-20261215.db", false},
      {".quillory/backups/quillory-replaced-20261215-100000.db", false},
      {"notes/quillory.db.migrating", false},
      {"notes/x.db.part", false},
  };
  for (const auto& c : cases) test::put(vault + "/" + c.path, "x");
  // Fresh leftovers may belong to a write still running in another process.
  const std::string fresh = vault + "/notes/.b.md" + tmp;
  test::put(fresh, "x");
  stdfs::last_write_time(fresh, stdfs::file_time_type::clock::now() + std::chrono::hours(2));
  // A folder with such a name, and a link out of the vault, are not ours to touch.
  stdfs::create_directories(vault + "/notes/.c.md" + tmp);
  test::put(dir.file("outside/.d.md" + tmp), "x");
  stdfs::create_directory_symlink(dir.file("outside"), vault + "/out");

  platform::PosixFs fs;
  {
    const auto later = std::chrono::system_clock::now() + std::chrono::hours(2);
    LeftoverSweeps sweeps;
    sweeps.start(fs, vault, later);
    remove_own_leftovers(fs, vault, later);
  }  // the sweep of the tree is done when its owner goes
  for (const auto& c : cases) {
    EXPECT_EQ(stdfs::exists(vault + "/" + c.path), !c.removed) << c.path;
  }
  EXPECT_TRUE(stdfs::exists(fresh));
  EXPECT_TRUE(stdfs::is_directory(vault + "/notes/.c.md" + tmp));
  EXPECT_TRUE(stdfs::exists(dir.file("outside/.d.md" + tmp)));

  // Within the hour nothing goes.
  test::put(vault + "/notes/.a.md" + tmp, "x");
  remove_tree_leftovers(fs, vault, std::chrono::system_clock::now());
  EXPECT_TRUE(stdfs::exists(vault + "/notes/.a.md" + tmp));
}

// What a killed archive import leaves is its staging folder; it goes at the next
// sweep, however fresh, while a live import's folder (its lock held) stays.
TEST(LeftoversTest, KilledImportFoldersGoAndLiveOnesStay) {
  storage::testing::TempDir dir;
  const std::string vault = dir.file("vault");
  const std::string dead = vault + "/notes/.quillory-import-0123456789abcdef";
  test::put(dead + "/deep/half.md", "");
  test::put(dir.file("outside/keep.md"), "keep");
  // A link with that name is passed over, and nothing behind it is touched.
  const std::string linked = vault + "/.quillory-import-fedcba9876543210";
  stdfs::create_directory_symlink(dir.file("outside"), linked);
  platform::PosixFs fs;
  std::ostringstream diagnostics;
  auto provider = storage::open_fs_provider(vault, fs, diagnostics);
  auto live = provider->begin_bulk_import(vault + "/notes/In");
  ASSERT_TRUE(live);
  test::put(*live + "/a.md", "a");

  remove_tree_leftovers(fs, vault, std::chrono::system_clock::now());
  EXPECT_FALSE(stdfs::exists(dead));
  EXPECT_TRUE(stdfs::exists(*live + "/a.md"));
  EXPECT_TRUE(stdfs::is_symlink(linked));
  EXPECT_EQ(test::slurp(dir.file("outside/keep.md")), "keep");
  ASSERT_TRUE(provider->finish_bulk_import());
  EXPECT_EQ(test::slurp(vault + "/notes/In/a.md"), "a");
}

}  // namespace
}  // namespace quillory::vault

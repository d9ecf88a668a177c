#include "vault/lock_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"

namespace quillory::vault {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempDir;

// A vault whose encrypted database holds one note, served (locked) by the folder
// backend as start-up leaves it.
class UnlockTest : public ::testing::Test {
 protected:
  UnlockTest()
      : vault_(dir_.path().string()),
        db_path_(vault_ + "/.quillory/quillory.db"),
        storage_(nullptr),
        lock_state_({true, true}),
        db_state_({vault_, db_path_, std::nullopt, false}) {
    fs::create_directories(vault_ + "/.quillory");
    {
      auto db = storage::open_libsql_provider(posix_, db_path_, "pw", vault_);
      EXPECT_TRUE(db) << db.error();
      EXPECT_TRUE((*db)->write_text(vault_ + "/a.md", "alpha"));
    }
    std::ostringstream diag;
    auto folder = storage::open_fs_provider(vault_, posix_, diag);
    EXPECT_TRUE(folder);
    EXPECT_TRUE(storage_.replace(*folder));
  }

  std::string active_backend() { return (*storage_.current())->backend_info().name; }

  TempDir dir_;
  platform::PosixFs posix_;
  std::string vault_;
  std::string db_path_;
  storage::AppStorage storage_;
  storage::LockStateManager lock_state_;
  storage::DbState db_state_;
};

TEST_F(UnlockTest, CheckPassphraseAnswers) {
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, std::nullopt), "db_exists");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, "pw"), "unlocked");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, "px"), "locked");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, ""), "locked");
  storage::DbState elsewhere({dir_.file("other"), std::nullopt, std::nullopt, false});
  EXPECT_EQ(check_db_passphrase(posix_, elsewhere, "pw"), "no_db");
  EXPECT_FALSE(fs::exists(dir_.file("other/.quillory/quillory.db")));
  EXPECT_EQ(active_backend(), "filesystem");
}

TEST_F(UnlockTest, WrongPassphraseChangesNothingAndKeepsTheLog) {
  // A write-ahead log left by a crash must survive a mistyped passphrase.
  std::ofstream(db_path_ + "-wal") << "";
  auto r = unlock_db(posix_, storage_, lock_state_, db_state_, "px");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Incorrect passphrase");
  EXPECT_TRUE(fs::exists(db_path_ + "-wal"));
  EXPECT_TRUE(lock_state_.is_locked());
  EXPECT_EQ(active_backend(), "filesystem");
  EXPECT_FALSE((*db_state_.lock())->open);
}

TEST_F(UnlockTest, RightPassphraseSwapsInTheDatabaseAndBacksItUp) {
  ASSERT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, "pw"));
  EXPECT_FALSE(lock_state_.is_locked());
  EXPECT_EQ(active_backend(), "libsql");
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/a.md"), "alpha");
  EXPECT_FALSE(fs::is_empty(vault_ + "/.quillory/backups"));

  // Once open, only the same passphrase unlocks again.
  lock_state_.lock_state_lock();
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, "").error(),
            "Incorrect passphrase");
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, "px").error(),
            "Incorrect passphrase");
  EXPECT_TRUE(lock_state_.is_locked());
  EXPECT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, "pw"));
  EXPECT_FALSE(lock_state_.is_locked());
}

TEST_F(UnlockTest, RefusalsBeforeAnyOpen) {
  storage::DbState folder_vault({vault_, std::nullopt, std::nullopt, false});
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, folder_vault, "pw").error(),
            "No DB path configured");
  fs::remove(db_path_);
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, "pw").error(), "db_file_missing");
  EXPECT_FALSE(fs::exists(db_path_));
}

}  // namespace
}  // namespace quillory::vault

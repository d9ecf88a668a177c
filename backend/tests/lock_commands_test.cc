/*
 * Runs the passphrase check, the unlock and the lock of an encrypted vault against real database
 * files in a temporary directory. Every test starts from the fixture's state: folder backend
 * active, both lock flags set, database not open. A successful unlock swaps the provider in
 * storage_ and clears the lock, so the tests judge results by these shared objects and the files
 * on disk as well as by return values.
 */
#include "vault/lock_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "locked_vault.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"
#include "test_files.h"

namespace quillory::vault {
namespace {

namespace fs = std::filesystem;

class UnlockTest : public testing::LockedVaultTest {
 protected:
  // Asks the provider in use at the moment of the call, so the answer turns from "filesystem" to
  // "libsql" once an unlock has swapped it. Needs storage_ to hold a provider, which the fixture
  // sees to.
  std::string active_backend() { return (*storage_.current())->backend_info().name; }
};

TEST_F(UnlockTest, CheckPassphraseAnswers) {
  // No passphrase only asks whether a database is there; an empty string counts as a wrong attempt
  // and gives "locked".
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries_, std::nullopt), "db_exists");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries_, "pw"), "unlocked");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries_, "px"), "locked");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries_, ""), "locked");
  storage::DbState elsewhere({dir_.file("other"), std::nullopt, std::nullopt, false});
  EXPECT_EQ(check_db_passphrase(posix_, elsewhere, tries_, "pw"), "no_db");
  // Asking about a vault without a database must not create one.
  EXPECT_FALSE(fs::exists(dir_.file("other/.quillory/quillory.db")));
  EXPECT_EQ(active_backend(), "filesystem");
}

TEST_F(UnlockTest, WrongPassphraseChangesNothingAndKeepsTheLog) {
  // A write-ahead log left by a crash must survive a mistyped passphrase: take the
  // files while a live provider holds a commit only in its log, and put them back
  // once it has closed.
  const std::string image = dir_.file("crash-image");
  {
    // The copies are made while this provider is open, because SQLite normally merges the log into
    // the main file and deletes it when the last connection closes.
    auto live = storage::open_libsql_provider(posix_, db_path_, "pw", vault_);
    ASSERT_TRUE(live) << live.error().to_display();
    ASSERT_TRUE((*live)->write_text(vault_ + "/late.md", "committed last"));
    fs::copy_file(db_path_, image);
    fs::copy_file(db_path_ + "-wal", image + "-wal");
  }
  fs::copy_file(image, db_path_, fs::copy_options::overwrite_existing);
  fs::copy_file(image + "-wal", db_path_ + "-wal", fs::copy_options::overwrite_existing);
  const std::string log = test::slurp(db_path_ + "-wal");
  // With an empty log the comparison after the failed unlock would prove nothing.
  ASSERT_FALSE(log.empty());

  auto r = unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "px");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_display(), "Incorrect passphrase");
  EXPECT_EQ(test::slurp(db_path_ + "-wal"), log);
  EXPECT_TRUE(lock_state_.is_locked());
  EXPECT_EQ(active_backend(), "filesystem");
  EXPECT_FALSE((*db_state_.lock())->open);

  ASSERT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw"));
  // This note was committed only to the log, so reading it shows that the kept log was applied.
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/late.md"), "committed last");
}

TEST_F(UnlockTest, RightPassphraseSwapsInTheDatabaseAndBacksItUp) {
  ASSERT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw"));
  EXPECT_FALSE(lock_state_.is_locked());
  EXPECT_EQ(active_backend(), "libsql");
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/a.md"), "alpha");
  EXPECT_FALSE(fs::is_empty(vault_ + "/.quillory/backups"));

  // Once open, only the same passphrase unlocks again.
  ASSERT_TRUE(lock_db(lock_state_, db_state_));
  EXPECT_TRUE(lock_state_.is_locked());
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "").error().to_display(),
            "Incorrect passphrase");
  auto wrong = unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "px");
  EXPECT_EQ(wrong.error().to_display(), "Incorrect passphrase");
  EXPECT_EQ(wrong.error().code(), "wrong_passphrase");
  EXPECT_TRUE(lock_state_.is_locked());
  // The two refusals just before, counted against the same tries_, do not keep the right
  // passphrase out.
  EXPECT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw"));
  EXPECT_FALSE(lock_state_.is_locked());
}

TEST_F(UnlockTest, RefusalsBeforeAnyOpen) {
  storage::DbState folder_vault({vault_, std::nullopt, std::nullopt, false});
  EXPECT_EQ(
      unlock_db(posix_, storage_, lock_state_, folder_vault, tries_, "pw").error().to_display(),
      "No DB path configured");
  // A vault kept as plain files has no lock to close.
  storage::LockStateManager open_flags({false, false});
  EXPECT_EQ(lock_db(open_flags, folder_vault).error(), kNoLockForFolders);
  EXPECT_FALSE(open_flags.is_locked());
  fs::remove(db_path_);
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw").error().to_display(),
            "db_file_missing");
  // SQLite by default creates a missing file on open, so the refusal has to leave the path empty.
  EXPECT_FALSE(fs::exists(db_path_));
}

}  // namespace
}  // namespace quillory::vault

// A vault whose encrypted database ("pw") holds the note "a.md" ("alpha"), served
// by the folder backend with both lock flags set, as start-up leaves it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"
#include "storage/shared_state.h"
#include "vault/passphrase_tries.h"

namespace quillory::testing {

class LockedVaultTest : public ::testing::Test {
 protected:
  LockedVaultTest()
      : vault_(dir_.path().string()),
        db_path_(vault_ + "/.quillory/quillory.db"),
        storage_(nullptr),
        lock_state_({true, true}),
        db_state_({vault_, db_path_, std::nullopt, false}) {
    std::filesystem::create_directories(vault_ + "/.quillory");
    {
      auto db = storage::open_libsql_provider(posix_, db_path_, "pw", vault_);
      EXPECT_TRUE(db) << db.error().to_display();
      EXPECT_TRUE((*db)->write_text(vault_ + "/a.md", "alpha"));
    }
    std::ostringstream diag;
    EXPECT_TRUE(storage_.replace(storage::open_fs_provider(vault_, posix_, diag)));
  }

  storage::testing::TempDir dir_;
  platform::PosixFs posix_;
  std::string vault_;
  std::string db_path_;
  storage::AppStorage storage_;
  storage::LockStateManager lock_state_;
  storage::DbState db_state_;
  vault::PassphraseTries tries_;
};

}  // namespace quillory::testing

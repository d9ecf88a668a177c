/*
 * Checks how a vault's settings and database file decide which storage backend serves it, and
 * which old debug logs get deleted. The fixture builds a temporary vault folder and supplies its
 * own backend openers, so a test decides whether opening the database succeeds. Each test puts
 * files into that folder, runs the code under test on the real file system, then compares the
 * result and what is left on disk.
 */
#include "app/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix_fs.h"
#include "recording_provider.h"

namespace quillory::app {
namespace {

namespace fsys = std::filesystem;
using testing::RecordingProvider;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable string and not
    // a literal.
    std::string tmpl = (fsys::temp_directory_path() / "qstartup-XXXXXX").string();
    vault_ = mkdtemp(tmpl.data());
    // put() creates no folders, so without this the settings and database files could not be
    // written.
    fsys::create_directories(vault_ + "/.quillory");
    // Returns a new provider on every call and never db_provider_, which lets a pointer comparison
    // tell the two backends apart.
    openers_.open_fs =
        [this](const std::string& root) -> std::expected<storage::ProviderHandle, std::string> {
      fs_roots_.push_back(root);
      return std::make_shared<RecordingProvider>();
    };
    openers_.open_libsql =
        [this](const std::string&,
               const std::string&) -> std::expected<storage::ProviderHandle, std::string> {
      ++db_opens_;
      // The error is copied, so it stays in force for later opens until a test assigns db_error_
      // again.
      if (db_error_) return std::unexpected(*db_error_);
      return db_provider_;
    };
  }
  ~StartupTest() override { fsys::remove_all(vault_); }

  void put(const std::string& rel, std::string_view text) {
    std::ofstream(vault_ + "/" + rel, std::ios::binary) << text;
  }
  // A missing file reads as an empty string, not as a failure.
  std::string slurp(const std::string& rel) {
    std::ifstream in(vault_ + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  vault::BackendChoice choose(std::ostream& err) {
    auto c = vault::choose_backend(fs_, vault_, openers_, err);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }

  platform::PosixFs fs_;
  std::string vault_;
  vault::BackendOpeners openers_;
  std::vector<std::string> fs_roots_;
  int db_opens_ = 0;
  std::optional<std::string> db_error_;
  storage::ProviderHandle db_provider_ = std::make_shared<RecordingProvider>();
};

TEST_F(StartupTest, BackendTable) {
  struct Case {
    const char* name;
    const char* settings;
    bool db_file;
    // What the database opener answers: unset hands out db_provider_, a text makes the open fail
    // with it. It matters only in rows that get as far as opening.
    std::optional<std::string> db_error;
    bool want_db_provider;
    // Also true where the database is missing, encrypted or fails to open: the path is known
    // although `open` stays false.
    bool want_db_path;
    bool want_open;
    std::optional<std::string> want_error;
    // Expected for both lock flags. In "db missing" the settings ask for encryption, yet both stay
    // false.
    bool want_locked;
    const char* want_stderr;
  };
  const std::string err_text = "Failed to open DB: file is not a database";
  const Case cases[] = {
      {"no settings", nullptr, false, {}, false, false, false, {}, false, ""},
      // A vault the folder backend serves by choice is never locked: nothing could
      // unlock it.
      {"other case",
       R"({"storageBackend":"LibSQL","encryptionEnabled":true})",
       true,
       {},
       false,
       false,
       false,
       {},
       false,
       ""},
      {"encrypted folder vault",
       R"({"storageBackend":"filesystem","encryptionEnabled":true})",
       true,
       {},
       false,
       false,
       false,
       {},
       false,
       ""},
      {"trailing blank",
       R"({"storageBackend":"libsql "})",
       true,
       {},
       false,
       false,
       false,
       {},
       false,
       ""},
      {"string true is not true",
       R"({"encryptionEnabled":"true"})",
       false,
       {},
       false,
       false,
       false,
       {},
       false,
       ""},
      {"db missing",
       R"({"storageBackend":"libsql","encryptionEnabled":true})",
       false,
       {},
       false,
       true,
       false,
       "db_file_missing",
       false,
       "Database file not found \xE2\x80\x94 waiting for user decision\n"},
      {"encrypted",
       R"({"storageBackend":"libsql","encryptionEnabled":true})",
       true,
       {},
       false,
       true,
       false,
       {},
       true,
       ""},
      {"opens", R"({"storageBackend":"libsql"})", true, {}, true, true, true, {}, false, ""},
      {"open fails", R"({"storageBackend":"libsql","x":1})", true, err_text, false, true, false,
       err_text, false,
       "libSQL init failed, reverting to filesystem: Failed to open DB: file is not a database\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left; removing a missing file is no error. Otherwise "db
    // missing" would find an earlier row's database.
    fsys::remove(vault_ + "/.quillory/settings.json");
    fsys::remove(vault_ + "/.quillory/quillory.db");
    if (c.settings != nullptr) put(".quillory/settings.json", c.settings);
    // An empty file will do, as the fixture's opener never looks inside it.
    if (c.db_file) put(".quillory/quillory.db", "");
    db_error_ = c.db_error;
    std::ostringstream err;
    auto choice = choose(err);
    EXPECT_EQ(choice.provider == db_provider_, c.want_db_provider);
    EXPECT_EQ(choice.db_state.vault_path, vault_);
    EXPECT_EQ(choice.db_state.db_path.has_value(), c.want_db_path);
    if (c.want_db_path) {
      EXPECT_EQ(*choice.db_state.db_path, vault_ + "/.quillory/quillory.db");
    }
    EXPECT_EQ(choice.db_state.open, c.want_open);
    EXPECT_EQ(choice.startup_error, c.want_error);
    EXPECT_EQ(choice.lock_flags.is_locked, c.want_locked);
    EXPECT_EQ(choice.lock_flags.encryption_enabled, c.want_locked);
    EXPECT_EQ(err.str(), c.want_stderr);
    // A failed open never rewrites the user's choice of backend.
    if (c.settings != nullptr) {
      EXPECT_EQ(slurp(".quillory/settings.json"), c.settings);
    }
  }
}

TEST_F(StartupTest, PruneLogsDeletesOnlyOldDebugLogFiles) {
  // Taken once and handed to prune_logs, so that file ages are exact and do not grow while the
  // test runs.
  const auto now = std::chrono::system_clock::now();
  const int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // The part of `now` below a second. Without it the file meant to be exactly a week old would be
  // up to a second older and fall on the other side of the limit.
  const int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() %
      1'000'000'000;
  auto at = [&](const std::string& rel, int64_t secs, int64_t nanos) {
    const std::string path = vault_ + "/" + rel;
    timespec times[2] = {{secs, nanos}, {secs, nanos}};
    // Stamps a symlink itself; following it would change the time of settings.json instead.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << rel;
  };
  const int64_t week = 7 * 24 * 3600;
  put("debug.log", "old");
  // Eight days old, one past the limit: the only entry here that must go.
  at("debug.log", now_s - week - 24 * 3600, now_ns);
  put("debug_2024-01-01.log", "exactly a week");
  // Exactly 604800 seconds old: the age has to exceed a week, not just reach it.
  at("debug_2024-01-01.log", now_s - week, now_ns);
  put("settings.json", "{}");
  // Thirty days old, but kept because its name is not a debug log's.
  at("settings.json", now_s - 30 * 24 * 3600, 0);
  put("debug-future.log", "");
  at("debug-future.log", now_s + 3600, 0);
  // Name and age both fit for this folder and the link below; they stay because neither is a
  // regular file.
  fsys::create_directory(vault_ + "/debug-dir.log");
  at("debug-dir.log", now_s - 365 * 24 * 3600, 0);
  fsys::create_symlink(vault_ + "/settings.json", vault_ + "/debug-link.log");
  at("debug-link.log", now_s - 365 * 24 * 3600, 0);

  prune_logs(fs_, vault_, now);
  EXPECT_FALSE(fsys::exists(vault_ + "/debug.log"));
  for (const char* kept : {"debug_2024-01-01.log", "settings.json", "debug-future.log",
                           "debug-dir.log", "debug-link.log"}) {
    // symlink_status looks at the link itself, where a plain exists() would follow it and answer
    // for settings.json.
    EXPECT_TRUE(fsys::exists(fsys::symlink_status(vault_ + "/" + kept))) << kept;
  }
  prune_logs(fs_, vault_ + "/missing", now);  // an unlistable folder is skipped
}

}  // namespace
}  // namespace quillory::app

/*
 * Checks how the app finds its settings folder, its documents folder and the vault to open, and
 * how it reads a JSON file that may be missing or malformed. The tests work on real files through
 * PosixFs: some in a folder made for each test, others below a temporary home that the whole
 * binary shares. Since that home outlives a single test, a test that puts something there removes
 * it again if it could change another test's answer.
 */
#include "platform/app_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/posix_fs.h"

namespace quillory::platform {
namespace {

namespace fsys = std::filesystem;

// Every test of this binary runs with HOME and XDG_CONFIG_HOME in a fresh temporary
// folder, so nothing reads or writes the real user's settings.
class IsolatedHome : public ::testing::Environment {
 public:
  // Both variables must be set before any test calls global_app_dir, whose first answer holds for
  // the whole process. The .config folder is only named here, so a test that writes into it
  // creates it first.
  void SetUp() override {
    std::string tmpl = (fsys::temp_directory_path() / "qhome-XXXXXX").string();
    home_ = mkdtemp(tmpl.data());
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override { fsys::remove_all(home_); }

 private:
  std::string home_;
};

// Registered during static initialization, hence before the tests run; GoogleTest takes ownership
// of the object and deletes it.
[[maybe_unused]] ::testing::Environment* const kIsolatedHome =
    ::testing::AddGlobalTestEnvironment(new IsolatedHome);

class AppFoldersTest : public ::testing::Test {
 protected:
  AppFoldersTest() {
    std::string tmpl = (fsys::temp_directory_path() / "qfolders-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~AppFoldersTest() override { fsys::remove_all(dir_); }

  void write(const std::string& rel, std::string_view text) {
    fsys::create_directories(fsys::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
  }

  PosixFs fs_;
  std::string dir_;
};

TEST_F(AppFoldersTest, AppDirPrefersTheNewFolderUnlessOnlyTheLegacyOneIsAFolder) {
  struct Case {
    const char* name;
    const char* fresh;   // "dir", "file" or nullptr
    const char* legacy;  // likewise
    bool want_legacy;
  };
  // Only a folder counts as present. With a file under the new name and a folder under the legacy
  // one, the legacy path wins; with nothing usable, the new path is returned although it does not
  // exist yet.
  const Case cases[] = {
      {"neither", nullptr, nullptr, false},   {"only legacy", nullptr, "dir", true},
      {"both", "dir", "dir", false},          {"legacy is a file", nullptr, "file", false},
      {"new is a file", "file", "dir", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_ + "/" + c.name;
    fsys::create_directories(base);
    auto make = [&](const char* kind, std::string_view name) {
      if (kind == nullptr) return;
      const std::string path = base + "/" + std::string(name);
      if (std::string_view(kind) == "dir") {
        fsys::create_directory(path);
      } else {
        std::ofstream(path) << "x";
      }
    };
    make(c.fresh, kProductName);
    make(c.legacy, kAppIdentifier);
    EXPECT_EQ(choose_app_dir(fs_, base),
              base + "/" + std::string(c.want_legacy ? kAppIdentifier : kProductName));
  }
}

TEST_F(AppFoldersTest, GlobalAppDirIsFixedByTheFirstCall) {
  const std::string first = global_app_dir(fs_);
  EXPECT_EQ(first, std::string(std::getenv("XDG_CONFIG_HOME")) + "/Quillory");
  // With only the legacy folder on disk, a fresh choice would pick it, as the "only legacy" case
  // above shows, so an unchanged answer means that the first one was kept.
  fsys::create_directories(std::string(std::getenv("XDG_CONFIG_HOME")) + "/" +
                           std::string(kAppIdentifier));
  EXPECT_EQ(global_app_dir(fs_), first);
  EXPECT_EQ(global_settings_path(fs_), first + "/settings.json");
  fsys::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/" + std::string(kAppIdentifier));
}

TEST_F(AppFoldersTest, ReadJsonOrEmptyFallsBackToAnEmptyObject) {
  struct Case {
    const char* name;
    std::string text;
    nlohmann::json want;
  };
  // Any single valid JSON value is passed through, even an array or a string, so callers must
  // check the type themselves. The byte order mark case matters because nlohmann's parser would
  // skip the mark by itself.
  const nlohmann::json empty = nlohmann::json::object();
  const Case cases[] = {
      {"empty", "", empty},
      {"bom", "\xEF\xBB\xBF{\"a\":1}", empty},
      {"not utf8", "{\"a\":\"\xFF\"}", empty},
      {"two values", "{} {}", empty},
      {"trailing comma", "{\"a\":1,}", empty},
      {"array", " [1,2] ", nlohmann::json::array({1, 2})},
      {"object", "\n{\"b\":true,\"a\":1}\n", nlohmann::json({{"a", 1}, {"b", true}})},
      {"string", "\"x\"", nlohmann::json("x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.text);
    EXPECT_EQ(read_json_or_empty(fs_, dir_ + "/" + c.name), c.want);
  }
  EXPECT_EQ(read_json_or_empty(fs_, dir_ + "/absent"), empty);
  EXPECT_EQ(read_json_or_empty(fs_, dir_), empty);  // a folder
}

TEST_F(AppFoldersTest, VaultComesFromLastOpenedVaultOnlyWhenItIsAString) {
  const std::string fallback = default_vault_dir(fs_);
  EXPECT_EQ(fallback, std::string(std::getenv("HOME")) + "/Documents/Quillory");
  struct Case {
    nlohmann::json settings;
    std::string want;
  };
  // The type decides: a number, a null, a missing key or settings that are not an object all give
  // the default vault.
  const Case cases[] = {
      {{{"lastOpenedVault", "/data/notes"}}, "/data/notes"},
      {{{"lastOpenedVault", ""}}, ""},
      {{{"lastOpenedVault", 5}}, fallback},
      {{{"lastOpenedVault", nullptr}}, fallback},
      {nlohmann::json::array({"/data/notes"}), fallback},
      {nlohmann::json::object(), fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vault_from_settings(fs_, c.settings), c.want) << c.settings.dump();
  }
}

TEST_F(AppFoldersTest, DocumentsFolderFollowsUserDirs) {
  const std::string home = std::getenv("HOME");
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  fsys::create_directories(config);
  const std::string user_dirs = config + "/user-dirs.dirs";
  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // documents_dir reads it. Each later write truncates the file, and the changed answers show that
  // documents_dir does not keep its first result.
  std::ofstream(user_dirs) << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(documents_dir(fs_), home + "/Dokumente");
  // A documents folder equal to the home folder means there is none of its own.
  std::ofstream(user_dirs) << "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  EXPECT_EQ(documents_dir(fs_), home + "/Documents");
  std::ofstream(user_dirs) << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  EXPECT_EQ(documents_dir(fs_), "/srv/docs");
  // Also keeps the default vault test independent of test order, since its expected path needs the
  // plain Documents folder.
  fsys::remove(user_dirs);
  EXPECT_EQ(documents_dir(fs_), home + "/Documents");
}

}  // namespace
}  // namespace quillory::platform

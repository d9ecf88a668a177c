/*
 * Runs the settings commands against real files: a temporary vault for the vault settings, and the
 * application's own folder for the global ones. Vault settings are stored as the text they are
 * given, while global settings pass through a VaultRecord, which puts the recorded vault into
 * whatever is written. Where the bytes on disk matter, the fixture's own helpers write and read
 * them, so a command is not checked by its counterpart alone. The remaining tests cover the return
 * to plain file storage and the comparison of vault paths.
 */
#include "vault/settings_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/app_folders.h"
#include "platform/posix_fs.h"

namespace quillory::vault {
namespace {

namespace fsys = std::filesystem;

// Compared byte for byte, so the sorted keys, the two-space indent and the lack of a final newline
// are all part of the expectation.
constexpr std::string_view kDefaultSettings =
    "{\n"
    "  \"autoLockOnMinimize\": false,\n"
    "  \"autoLockTimeout\": 15,\n"
    "  \"encryptionEnabled\": false,\n"
    "  \"enterMode\": \"paragraph\",\n"
    "  \"favourites\": [],\n"
    "  \"recent\": [],\n"
    "  \"sidebarView\": \"tree\",\n"
    "  \"storageBackend\": \"filesystem\",\n"
    "  \"ver\": \"0.5.0\"\n"
    "}";

// googletest builds a new fixture object for each test, so each one gets its own vault folder and
// no vault settings carry over.
class SettingsCommandsTest : public ::testing::Test {
 protected:
  SettingsCommandsTest() {
    std::string tmpl = (fsys::temp_directory_path() / "qsettings-XXXXXX").string();
    // mkdtemp overwrites the six X in place, which is why it gets a writable buffer and not a
    // literal.
    vault_ = mkdtemp(tmpl.data());
  }
  ~SettingsCommandsTest() override { fsys::remove_all(vault_); }

  // A missing file also gives "", so an empty result does not show that the file exists.
  std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& path, std::string_view text) {
    // An ofstream creates the file but not its folders, so these come first.
    fsys::create_directories(fsys::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string settings() { return vault_ + "/.quillory/settings.json"; }

  platform::PosixFs fs_;
  std::string vault_;
};

TEST_F(SettingsCommandsTest, InitVaultWritesTheDefaultsOnceAndKeepsAnExistingFile) {
  // Two levels are missing here, so init_vault has to create the parents as well.
  const std::string fresh = vault_ + "/new/vault";
  ASSERT_TRUE(init_vault(fs_, fresh).has_value());
  EXPECT_EQ(slurp(fresh + "/.quillory/settings.json"), kDefaultSettings);

  // Text that is not even JSON shows that an existing file is kept whatever it holds, neither
  // repaired nor replaced.
  put(settings(), "not json at all");
  ASSERT_TRUE(init_vault(fs_, vault_).has_value());
  EXPECT_EQ(slurp(settings()), "not json at all");
}

TEST_F(SettingsCommandsTest, InitVaultReportsTheSystemError) {
  // A plain file where the vault folder should be makes the system refuse with ENOTDIR, number 20
  // on Linux. The caller must get that text and number.
  put(vault_ + "/plain", "x");
  auto made = init_vault(fs_, vault_ + "/plain");
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "Not a directory (os error 20)");
}

TEST_F(SettingsCommandsTest, VaultSettingsRoundTripAnyTextAndReadMissingAsEmpty) {
  EXPECT_EQ(read_vault_settings(fs_, vault_), "{}");
  ASSERT_TRUE(write_vault_settings(fs_, vault_, "{oops").has_value());
  EXPECT_EQ(read_vault_settings(fs_, vault_), "{oops");
  // These bytes are not valid UTF-8 and read as an empty object, like a missing file. "{oops"
  // above is broken JSON but valid text, so it comes back unchanged.
  put(settings(), "\xFF\xFE");
  EXPECT_EQ(read_vault_settings(fs_, vault_), "{}");
}

// A relative vault path would act on the folder the process started in.
TEST_F(SettingsCommandsTest, VaultPathsMustBeAbsolute) {
  const fsys::path started_in = fsys::current_path();
  fsys::create_directories(vault_);
  // With the vault as current folder, "rel" names a real vault holding settings. A command that
  // accepted relative paths would then succeed and be noticed, where otherwise it might fail
  // merely for want of a folder.
  fsys::current_path(vault_);
  put(vault_ + "/rel/.quillory/settings.json", "{\"here\":1}");
  const auto error = [](const auto& result) { return result ? "" : result.error(); };
  const std::string relative = "vault path must be absolute: 'rel'";
  EXPECT_EQ(error(read_vault_settings(fs_, "rel")), relative);
  EXPECT_EQ(error(write_vault_settings(fs_, "rel", "{}")), relative);
  EXPECT_EQ(error(init_vault(fs_, "rel")), relative);
  EXPECT_EQ(error(write_vault_settings(fs_, "", "{}")), "vault path is empty");
  EXPECT_EQ(error(init_vault(fs_, "")), "vault path is empty");
  // Only writing and initialising refuse an empty path; reading treats it as a vault without
  // settings.
  EXPECT_EQ(read_vault_settings(fs_, ""), "{}");
  // The current folder belongs to the whole process, so it is put back before the fixture removes
  // the vault.
  fsys::current_path(started_in);
  EXPECT_EQ(slurp(vault_ + "/rel/.quillory/settings.json"), "{\"here\":1}");
  // An empty path joined to the current folder would have ended up here.
  EXPECT_FALSE(fsys::exists(vault_ + "/.quillory"));
}

TEST_F(SettingsCommandsTest, SettingsWritesReplaceTheFileAndKeepItsMode) {
  put(settings(), "{\"old\":1}");
  // A new file commonly gets a wider mode such as 0644, so a replacement that did not carry the
  // old mode over would show below.
  ASSERT_EQ(chmod(settings().c_str(), 0600), 0);
  ASSERT_TRUE(write_vault_settings(fs_, vault_, "{\"new\":2}").has_value());
  EXPECT_EQ(slurp(settings()), "{\"new\":2}");
  struct stat st {};
  ASSERT_EQ(stat(settings().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary sibling is left behind.
  EXPECT_EQ(std::distance(fsys::directory_iterator(vault_ + "/.quillory"), {}), 1);
}

// The page writes the global settings whole, but the vault of the next start stays
// the one the back-end recorded, whatever the text says.
TEST_F(SettingsCommandsTest, GlobalSettingsKeepTheRecordedVault) {
  const std::string dir = platform::global_app_dir(fs_);
  // Clears what an earlier run may have left, so that the first read really meets a missing file.
  fsys::remove_all(dir);
  EXPECT_EQ(read_global_settings(fs_), "{}");
  const auto error = [](const auto& result) { return result ? std::string() : result.error(); };
  // The second argument decides whether record() may change the vault; the record built with false
  // further down ignores such a call.
  VaultRecord record("/v", true);
  // A different path and a value of the wrong type are both replaced where they stand, and a
  // missing key is added. The second row shows that the order of keys is kept, since sorting would
  // put "lang" first. Text that already names the recorded vault keeps even its spaces.
  const struct {
    const char* written;
    const char* stored;
  } cases[] = {
      // Already so: the text as it stands.
      {"{ \"lang\": \"de\", \"lastOpenedVault\": \"/v\" }",
       "{ \"lang\": \"de\", \"lastOpenedVault\": \"/v\" }"},
      {"{\"lastOpenedVault\":\"/home/u\",\"lang\":\"fr\"}",
       "{\"lastOpenedVault\":\"/v\",\"lang\":\"fr\"}"},
      {"{\"lang\":\"en\",\"lastOpenedVault\":7}", "{\"lang\":\"en\",\"lastOpenedVault\":\"/v\"}"},
      {"{\"lang\":\"en\"}", "{\"lang\":\"en\",\"lastOpenedVault\":\"/v\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    ASSERT_TRUE(record.write_settings(fs_, c.written).has_value());
    EXPECT_EQ(read_global_settings(fs_), c.stored);
  }
  for (const char* bad : {"[]", "\"text\"", "{\"lang\":", ""}) {
    EXPECT_EQ(error(record.write_settings(fs_, bad)), "global settings must be a JSON object");
  }
  // The refused texts wrote nothing: the file still holds the result of the last row.
  EXPECT_EQ(read_global_settings(fs_), "{\"lang\":\"en\",\"lastOpenedVault\":\"/v\"}");

  // The back-end's own record keeps every other key; a broken file counts as empty.
  ASSERT_TRUE(record.record(fs_, "/w").has_value());
  EXPECT_EQ(record.vault(), "/w");
  EXPECT_EQ(read_global_settings(fs_), "{\"lang\":\"en\",\"lastOpenedVault\":\"/w\"}");
  put(platform::global_settings_path(fs_), "[broken");
  ASSERT_TRUE(record.record(fs_, "/x").has_value());
  EXPECT_EQ(read_global_settings(fs_), "{\"lastOpenedVault\":\"/x\"}");
  // The command tool's run keeps the record as it found it.
  VaultRecord tool("/x", false);
  // The call still reports success, although neither vault() nor the file changes.
  ASSERT_TRUE(tool.record(fs_, "/elsewhere").has_value());
  EXPECT_EQ(tool.vault(), "/x");
  EXPECT_EQ(read_global_settings(fs_), "{\"lastOpenedVault\":\"/x\"}");
  fsys::remove_all(dir);
}

TEST_F(SettingsCommandsTest, ResetToFilesystemRemovesTheDatabaseAndRewritesTwoKeys) {
  storage::DbState db({vault_, std::nullopt, std::nullopt, false});
  put(vault_ + "/.quillory/quillory.db", "db");
  put(vault_ + "/.quillory/quillory.db-wal", "wal");
  // "zeta" is a key the reset has no use for. It must survive, but it moves from first to last
  // because this rewrite sorts the keys, unlike the one for the global settings.
  put(settings(), "{\"zeta\":[1],\"encryptionEnabled\":true,\"storageBackend\":\"libsql\"}");
  ASSERT_TRUE(reset_to_filesystem(fs_, db).has_value());
  EXPECT_FALSE(fsys::exists(vault_ + "/.quillory/quillory.db"));
  EXPECT_FALSE(fsys::exists(vault_ + "/.quillory/quillory.db-wal"));
  EXPECT_EQ(slurp(settings()),
            "{\"encryptionEnabled\":false,\"storageBackend\":\"filesystem\",\"zeta\":[1]}");

  // A broken settings file stays as it is; a missing one is not created.
  put(settings(), "[broken");
  ASSERT_TRUE(reset_to_filesystem(fs_, db).has_value());
  EXPECT_EQ(slurp(settings()), "[broken");
  fsys::remove(settings());
  ASSERT_TRUE(reset_to_filesystem(fs_, db).has_value());
  EXPECT_FALSE(fsys::exists(settings()));
}

TEST_F(SettingsCommandsTest, ResetToFilesystemKeepsTheDatabaseWhenItCannotSetItAside) {
  storage::DbState db({vault_, std::nullopt, std::nullopt, false});
  // A file in place of the backups folder: the database cannot be moved there.
  fsys::create_directories(vault_ + "/.quillory");
  std::ofstream(vault_ + "/.quillory/quillory.db") << "db";
  std::ofstream(vault_ + "/.quillory/backups") << "";
  auto reset = reset_to_filesystem(fs_, db);
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error(),
            vault_ + "/.quillory/backups is not a folder: the vault's own folder is left as it is");
  // The database may leave its place only once the backups folder can take it, so a refused reset
  // keeps the file where it was.
  EXPECT_TRUE(fsys::exists(vault_ + "/.quillory/quillory.db"));
}

// The comparison works on the text alone, so none of these folders need exist. "/a//c/../b" loses
// the doubled slash and "c/.." and becomes "/a/b"; letter case counts, and a shared beginning as
// in "/a/bc" is not enough.
TEST(SameVault, ComparesPathsAfterLexicalNormalisation) {
  EXPECT_TRUE(same_vault("/a/b", "/a/b/"));
  EXPECT_TRUE(same_vault("/a/./b", "/a//c/../b"));
  EXPECT_FALSE(same_vault("/a/b", "/a/B"));
  EXPECT_FALSE(same_vault("/a/b", "/a/bc"));
}

}  // namespace
}  // namespace quillory::vault

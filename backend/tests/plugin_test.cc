/*
 * Covers how a plug-in zip becomes a folder under the vault's .quillory/plugins and how that
 * folder is later listed, read and removed. The rule tests pass strings to functions that need no
 * disk, while the fixture tests build real zips in a fresh temporary folder and run the installer
 * on them, once with a write failure injected. Messages are matched as exact text, by prefix or by
 * a phrase, so rewording one can break a test. After a refused install the tests look at the disk
 * as well as at the error, because the promise is that nothing new appears and an older copy
 * survives.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "archive/plugin_folders.h"
#include "archive/plugin_installer.h"
#include "archive/plugin_rules.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "zip_fixtures.h"

namespace quillory::archive {
namespace {

namespace fs = std::filesystem;
using testing::ZipItem;

// An id starts with a lowercase letter or a digit and goes on with those, '-' or '_'.
TEST(PluginRules, IdRule) {
  for (const char* id : {"a", "0", "x-", "x_1", "0-0", "word-count"}) {
    EXPECT_TRUE(is_valid_plugin_id(id)) << id;
  }
  // One leading character plus at most 63 more makes 64 the longest id; 65 is the first length
  // refused.
  EXPECT_TRUE(is_valid_plugin_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_plugin_id(std::string(65, 'a')));
  // Letters outside a-z fail even when they are valid UTF-8. Refusing dots also keeps names such
  // as .wc.staging, used in the listing test below, from ever counting as ids.
  for (const char* id : {"", "-a", "_a", "Word", "a.b", "a b", "\xC3\xA9t\xC3\xA9", ".x"}) {
    EXPECT_FALSE(is_valid_plugin_id(id)) << id;
  }
}

// Up to three parts are read. The first must be a number that fits 32 bits, or the whole text is
// refused; a later part that is missing, malformed or too large counts as 0. So "1.4294967296.5"
// gives 1.0.5, while "4294967296" gives nothing. Whitespace is dropped around the whole text but
// not inside it: "1 .2" is refused.
TEST(PluginRules, VersionParsingAndOrder) {
  const struct {
    const char* text;
    std::optional<PluginVersion> want;
  } cases[] = {
      {"1.0.2", PluginVersion{1, 0, 2}},
      {"  1.2 \t", PluginVersion{1, 2, 0}},
      {"007.08", PluginVersion{7, 8, 0}},
      {"1..3", PluginVersion{1, 0, 3}},
      {"1. 2", PluginVersion{1, 0, 0}},
      {"1 .2", std::nullopt},
      {"v1.2", std::nullopt},
      {"-1.2", std::nullopt},
      {"+1", std::nullopt},
      {"", std::nullopt},
      {"1.2.3-beta.1", PluginVersion{1, 2, 3}},
      {"1.2.3+build.7", PluginVersion{1, 2, 3}},
      {"2", PluginVersion{2, 0, 0}},
      {"1.x", PluginVersion{1, 0, 0}},
      {"1.2.3.4", PluginVersion{1, 2, 3}},
      {"4294967295", PluginVersion{4294967295u, 0, 0}},
      {"4294967296", std::nullopt},
      {"1.4294967296.5", PluginVersion{1, 0, 5}},
      {"\xE2\x80\x83"
       "3.1",
       PluginVersion{3, 1, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_plugin_version(c.text), c.want) << c.text;
  }
  // Parts compare as numbers: 1.10.0 is above 1.9.9, although as text it would sort below.
  EXPECT_GT(PluginVersion(1, 10, 0), PluginVersion(1, 9, 9));
  EXPECT_GT(PluginVersion(2, 0, 0), PluginVersion(1, 99, 99));
  // A suffix is dropped before comparing, so a beta equals its release. The minimum version check
  // further down relies on this.
  EXPECT_EQ(parse_plugin_version("1.0.2-beta"), parse_plugin_version("1.0.2"));
}

// The error texts carry a line and column and are compared in full, so both the wording and the
// counting of positions are fixed here.
TEST(PluginRules, ManifestReading) {
  // Unknown keys are skipped however deep their values go, a null optional field reads as absent,
  // and the author comes from the key "_author".
  auto full = read_plugin_manifest_json(
      R"( {"extra":{"deep":[1,2,{"x":null}]},"id":"wc","name":"Word count","version":"1.0",)"
      R"("minAppVersion":null,"_author":"Ann"} )");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->id, "wc");
  EXPECT_EQ(full->name, "Word count");
  EXPECT_EQ(full->min_app_version, std::nullopt);
  EXPECT_EQ(full->author, "Ann");

  // An array fills the fields by position, so the third element is the version, and the optional
  // ones after it may be left off. With only two elements the version is missing and the read
  // fails, as a row below shows.
  auto array = read_plugin_manifest_json(R"(["a","b","c"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->version, "c");
  EXPECT_EQ(array->description, std::nullopt);

  // Columns count from 1. A wrong type points at the start of the value: in {"id":null the null
  // begins at column 7. A repeated key points at the colon after it, and a missing field at the
  // closing brace. The first problem met wins, so the repeated id is reported although name and
  // version are missing too.
  const struct {
    const char* json;
    const char* error;
  } failures[] = {
      {R"({"id":null,"name":"n","version":"v"})",
       "invalid type: null, expected a string at line 1 column 7"},
      {R"({"id":"a","id":"b"})", "duplicate field `id` at line 1 column 15"},
      {R"({"minAppVersion":null,"minAppVersion":null})",
       "duplicate field `minAppVersion` at line 1 column 38"},
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"a","version":"1"})", "missing field `name` at line 1 column 24"},
      {R"({"version":5,"id":"a"})",
       "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"(["a","b"])",
       "invalid length 2, expected struct PluginManifest with 6 elements at line 1 column 9"},
      {R"(["a","b","c",null,null,null,"x"])", "trailing characters at line 1 column 29"},
      {R"("text")",
       "invalid type: string \"text\", expected struct PluginManifest at line 1 column 1"},
      {"{\"id\":\"a\",\"name\":\"n\",\"version\":\"v\"}\n x",
       "trailing characters at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"id":"a","x":[1,}})", "expected value at line 1 column 18"},
  };
  for (const auto& f : failures) {
    auto r = read_plugin_manifest_json(f.json);
    ASSERT_FALSE(r) << f.json;
    EXPECT_EQ(r.error(), f.error) << f.json;
  }
}

// Each test gets its own folder with the vault inside it. Files put beside the vault, directly in
// dir_, play the part of things the plug-in code must leave alone.
class PluginTest : public ::testing::Test {
 protected:
  // Only the vault itself is made. The .quillory folder is left out on purpose, so a test can tell
  // from its absence that nothing was written.
  void SetUp() override {
    dir_ = testing::fresh_test_dir("quillory-plugin");
    vault_ = (dir_ / "vault").string();
    fs::create_directories(vault_);
  }
  // remove_all deletes links without following them, so the links some tests plant do no harm
  // here.
  void TearDown() override { fs::remove_all(dir_); }

  // The extra text is pasted in just before the closing brace, so it has to begin with a comma, as
  // in ,"minAppVersion":"1.0.3". Nothing is escaped.
  static std::string manifest(const std::string& id, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","name":"Word Count","version":"1.2.0")" + extra + "}";
  }

  // Repeated calls reuse p.zip, so an archive that must outlive the next call needs a name of its
  // own.
  std::string zip_of(std::vector<ZipItem> items, const std::string& name = "p.zip") {
    const fs::path path = dir_ / name;
    testing::write_zip(path, items);
    return path.string();
  }

  // The app version is fixed at 1.0.2; the minAppVersion values in the tests are chosen around it.
  std::expected<InstalledPlugin, std::string> install(const std::string& zip) {
    return install_plugin_from_zip(fs_, zip, vault_, "1.0.2");
  }

  // Joins text without checking it, which lets tests build folders whose names are not valid ids.
  std::string plugin_path(const std::string& rel) const {
    return vault_ + "/.quillory/plugins/" + rel;
  }

  platform::PosixFs fs_;
  fs::path dir_;
  std::string vault_;
};

// Folder entries are created even when empty, a backslash in a name separates folders, and Mac
// metadata and links are passed over without failing the install.
TEST_F(PluginTest, InstallWritesThePluginFolder) {
  const std::string zip = zip_of({{"manifest.json", manifest("word-count")},
                                  {"main.js", "export default 1;"},
                                  {"assets/", "", ZipItem::kDir},
                                  {"assets/icon.svg", "<svg/>"},
                                  {"empty/", "", ZipItem::kDir},
                                  {"win\\style.css", "p{}"},
                                  {"__MACOSX/._main.js", "junk"},
                                  {"assets/.DS_Store", "junk"},
                                  {"link", "/etc/passwd", ZipItem::kSymlink}});
  auto r = install(zip);
  ASSERT_TRUE(r) << r.error();
  // The result is compared as one string, so the order of the keys counts as well as their values.
  ipc::OrderedJson j = *r;
  EXPECT_EQ(j.dump(),
            R"({"id":"word-count","name":"Word Count","version":"1.2.0","installedPath":")" +
                plugin_path("word-count") + "\"}");
  EXPECT_EQ(testing::read_all(plugin_path("word-count/main.js")), "export default 1;");
  EXPECT_EQ(testing::read_all(plugin_path("word-count/assets/icon.svg")), "<svg/>");
  EXPECT_EQ(testing::read_all(plugin_path("word-count/win/style.css")), "p{}");
  EXPECT_TRUE(fs::is_directory(plugin_path("word-count/empty")));
  EXPECT_FALSE(fs::exists(plugin_path("word-count/__MACOSX")));
  EXPECT_FALSE(fs::exists(plugin_path("word-count/assets/.DS_Store")));
  // A plain exists() would follow the link and say nothing about the link itself; symlink_status
  // looks at the entry, so even a dangling link would be caught.
  EXPECT_FALSE(fs::exists(fs::symlink_status(plugin_path("word-count/link"))));
  auto ids = list_plugin_ids(fs_, vault_);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<std::string>{"word-count"});
}

// All of these are refused before the first folder is made, including archives whose manifest is
// fine and whose trouble lies in a later entry.
TEST_F(PluginTest, RefusedArchivesWriteNothing) {
  const std::string main_js = "x";
  // The error is only a prefix: the compression row stops at the bracket because the measured
  // figure follows. Several manifest rows carry no main.js, which shows that the manifest is
  // judged before main.js is looked for. In the "app too old" row the minimum " 9.0.0 " is
  // reported without its spaces.
  const struct {
    const char* label;
    std::vector<ZipItem> items;
    std::string error;
  } cases[] = {
      {"manifest in a folder",
       {{"top/manifest.json", manifest("a")}, {"top/main.js", main_js}},
       "zip is missing manifest.json at root"},
      {"bad id",
       {{"manifest.json", manifest("Bad")}},
       "invalid plugin id 'Bad': must match [a-z0-9][a-z0-9_-]{0,63}"},
      {"empty name",
       {{"manifest.json", R"({"id":"a","name":"","version":"1"})"}},
       "manifest.name is empty"},
      {"empty version",
       {{"manifest.json", R"({"id":"a","name":"n","version":""})"}},
       "manifest.version is empty"},
      {"not json",
       {{"manifest.json", "{"}},
       "manifest.json is not valid JSON: EOF while parsing an object at line 1 column 1"},
      {"not utf-8",
       {{"manifest.json", "{\"id\":\"\xFF\"}"}},
       "failed to read manifest.json: stream did not contain valid UTF-8"},
      {"app too old",
       {{"manifest.json", manifest("a", R"(,"minAppVersion":" 9.0.0 ")")}},
       "Plugin 'Word Count' requires Quillory >= 9.0.0, but this app is 1.0.2. Update the app "
       "to install."},
      {"patch too new",
       {{"manifest.json", manifest("a", R"(,"minAppVersion":"1.0.3")")}},
       "Plugin 'Word Count' requires Quillory >= 1.0.3, but this app is 1.0.2. Update the app "
       "to install."},
      {"bad minimum",
       {{"manifest.json", manifest("a", R"(,"minAppVersion":"v2")")}},
       "manifest.minAppVersion 'v2' is not a valid version"},
      {"climbs out",
       {{"manifest.json", manifest("a")}, {"main.js", main_js}, {"../evil.js", main_js}},
       "zip entry escapes target dir: ../evil.js"},
      {"bomb",
       {{"manifest.json", manifest("a")},
        {"main.js", main_js},
        {"big.txt", std::string(9000, 'z')}},
       "plugin zip entry big.txt has a suspicious compression ratio ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = install(zip_of(c.items));
    // Reading error() from a result that holds a value is undefined, so the test has to stop here
    // if the install went through.
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    // SetUp never made this folder, so finding it would mean that the refused install had begun to
    // write.
    EXPECT_FALSE(fs::exists(vault_ + "/.quillory"));
  }
}

// An absent, null, empty or blank minimum means no minimum. "1.0.2" equals the app's version and
// passes, "1.0.2-beta" is read as 1.0.2, and "0.9" is read as 0.9.0.
TEST_F(PluginTest, MinimumAppVersionsThatInstall) {
  for (const char* extra : {"", R"(,"minAppVersion":null)", R"(,"minAppVersion":"")",
                            R"(,"minAppVersion":"  ")", R"(,"minAppVersion":"1.0.2")",
                            R"(,"minAppVersion":"1.0.2-beta")", R"(,"minAppVersion":"0.9")"}) {
    SCOPED_TRACE(extra);
    // The same id is used in every round, so from the second round on this is also a reinstall
    // over the previous copy.
    auto r = install(zip_of({{"manifest.json", manifest("a", extra)}, {"main.js", "x"}}));
    EXPECT_TRUE(r) << r.error();
  }
  // Only a name of length zero is refused. One made of spaces passes and comes back untrimmed.
  auto spaces = install(
      zip_of({{"manifest.json", R"({"id":"s","name":"   ","version":"1"})"}, {"main.js", "x"}}));
  ASSERT_TRUE(spaces) << spaces.error();
  EXPECT_EQ(spaces->name, "   ");
}

TEST_F(PluginTest, ReinstallReplacesTheOldCopyOnlyWhenTheNewOneIsComplete) {
  // only-old.txt is in no later archive, so it shows whether a reinstall replaces the folder or
  // merely writes over it.
  ASSERT_TRUE(install(
      zip_of({{"manifest.json", manifest("wc")}, {"main.js", "old"}, {"only-old.txt", "o"}})));
  const std::string old_main = plugin_path("wc/main.js");

  // Both archives have an acceptable manifest for the installed id, so the failure comes from the
  // rest of their contents while an older copy is at stake.
  const struct {
    const char* label;
    std::vector<ZipItem> items;
    std::string error_start;
  } broken[] = {
      {"no main.js",
       {{"manifest.json", manifest("wc")}, {"lib.js", "new"}},
       "zip did not contain main.js at root"},
      {"unsafe name late",
       {{"manifest.json", manifest("wc")}, {"main.js", "new"}, {"/abs", "x"}},
       "zip entry has root/prefix component: /abs"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.label);
    auto r = install(zip_of(b.items));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(b.error_start)) << r.error();
    EXPECT_EQ(testing::read_all(old_main), "old");
    // The whole old folder has to survive, not just the file that the new archive would overwrite.
    EXPECT_TRUE(fs::exists(plugin_path("wc/only-old.txt")));
  }

  // An entry that inflates past its recorded size stops the copy.
  const std::string liar = zip_of({{"manifest.json", manifest("wc")},
                                   {"main.js", "new"},
                                   {"big.txt", testing::noisy_text(100000)}},
                                  "liar.zip");
  std::string bytes = testing::read_all(liar);
  // Entries count from 0, so index 2 is big.txt: its recorded size becomes 1000 while its data
  // still inflates to 100000 bytes.
  testing::set_declared_size(bytes, 2, 1000);
  testing::write_all(liar, bytes);
  auto lied = install(liar);
  ASSERT_FALSE(lied);
  EXPECT_NE(lied.error().find("inflates past its recorded size"), std::string::npos);
  EXPECT_EQ(testing::read_all(old_main), "old");

  // A write that fails half-way keeps the old copy too.
  platform::FaultyFs faulty(fs_);
  // The count starts at 1, so the very first write reports a full disk; other operations still
  // reach the real file system.
  faulty.fail_nth(platform::FsOp::kWrite, 1, ENOSPC);
  // Called directly because install() is tied to the real file system, which would bypass the
  // injected failure.
  auto full = install_plugin_from_zip(
      faulty, zip_of({{"manifest.json", manifest("wc")}, {"main.js", "new"}}), vault_, "1.0.2");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().starts_with("copy failed for \"")) << full.error();
  EXPECT_EQ(testing::read_all(old_main), "old");

  auto ok = install(zip_of({{"manifest.json", manifest("wc")}, {"main.js", "new"}}));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(testing::read_all(old_main), "new");
  // The old folder is replaced as a whole, so a file missing from the new archive does not linger.
  EXPECT_FALSE(fs::exists(plugin_path("wc/only-old.txt")));
  // After four failed installs and one that worked, wc must be the only entry: no half-made or
  // set-aside folder may stay beside it.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(vault_ + "/.quillory/plugins")) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"wc"});
}

// Three kinds of bad path get three different messages, each naming what is wrong.
TEST_F(PluginTest, InstallChecksItsPathsFirst) {
  // A folder given as the zip gets the same answer as a missing file.
  auto folder = install_plugin_from_zip(fs_, dir_.string(), vault_, "1.0.2");
  EXPECT_EQ(folder.error(), "zip file does not exist: " + dir_.string());
  const std::string zip = zip_of({{"manifest.json", manifest("a")}, {"main.js", "x"}});
  // A missing vault is an error; the installer does not create it.
  auto no_vault = install_plugin_from_zip(fs_, zip, vault_ + "/nope", "1.0.2");
  EXPECT_EQ(no_vault.error(), "vault path is not a directory: " + vault_ + "/nope");
  testing::write_all(dir_ / "junk.zip", "junk");
  auto junk = install((dir_ / "junk.zip").string());
  EXPECT_TRUE(junk.error().starts_with("not a valid zip archive: ")) << junk.error();
}

TEST_F(PluginTest, PluginDirAndClearing) {
  testing::write_all(dir_ / "file", "x");
  // Both arguments are wrong here and the id error wins, so the id is checked before the vault.
  EXPECT_EQ(plugin_dir(fs_, vault_ + "/missing", "Bad").error(), "invalid plugin id 'Bad'");
  EXPECT_EQ(plugin_dir(fs_, (dir_ / "file").string(), "ok").error(),
            "vault path is not a directory: " + (dir_ / "file").string());
  // The slash at the end of the vault path is not doubled, and the plug-in's folder need not exist
  // for its path to be given.
  EXPECT_EQ(*plugin_dir(fs_, vault_ + "/", "wc"), vault_ + "/.quillory/plugins/wc");

  auto handle = fs_.open_dir(dir_.string());
  ASSERT_TRUE(handle);
  platform::DirCloser closer(fs_, *handle);
  // The folder is handed over as an open handle together with its path, and the name to clear is
  // looked up within it.
  const platform::OpenDir at{*handle, dir_.string()};
  // Clearing a folder that is not there succeeds and does not create it.
  EXPECT_TRUE(clear_plugin_dir(fs_, at, "none"));
  EXPECT_FALSE(fs::exists(dir_ / "none"));
  fs::create_directories(dir_ / "tree/a/b");
  testing::write_all(dir_ / "tree/a/b/c.txt", "c");
  // The link inside the tree leads to the vault. Clearing must delete the link and stop there,
  // which the check on the vault below confirms.
  fs::create_symlink(dir_ / "vault", dir_ / "tree/link");
  EXPECT_TRUE(clear_plugin_dir(fs_, at, "tree"));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_TRUE(fs::is_directory(dir_ / "vault"));
  // A plain file in the folder's place is reported and kept, not deleted.
  auto file = clear_plugin_dir(fs_, at, "file");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().starts_with("failed to clear existing plugin dir: Not a directory"));
  EXPECT_TRUE(fs::exists(dir_ / "file"));
}

TEST_F(PluginTest, ListingShowsOnlyValidPluginFolders) {
  // A vault that never had a plug-in gives an empty list, not an error.
  auto none = list_plugin_ids(fs_, vault_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // The second to fourth names break the id rule by a capital, a space and a leading dot. The last
  // one fits the rule, so the rule alone would let it through.
  for (const char* d :
       {"word-count", "My-Plugin", "a b", ".wc.staging", "quillory-local-html-publisher"}) {
    fs::create_directories(plugin_path(d));
  }
  testing::write_all(plugin_path("notes.txt"), "x");
  fs::create_directories(dir_ / "elsewhere");
  // "linked" is a valid id and leads to a real folder, so only the check for links can keep it off
  // the list.
  fs::create_directory_symlink(dir_ / "elsewhere", plugin_path("linked"));
  auto ids = list_plugin_ids(fs_, vault_);
  ASSERT_TRUE(ids);
  // A directory has no fixed order, so the ids are sorted before the comparison.
  std::sort(ids->begin(), ids->end());
  // A link in a plug-in folder's place leads elsewhere: no plug-in of this vault;
  // the publisher's settings folder beside them is none either.
  EXPECT_EQ(*ids, (std::vector<std::string>{"word-count"}));
  testing::write_all(dir_ / "file", "x");
  // A vault path that is a file fails, unlike a vault that merely lacks the plugins folder.
  EXPECT_EQ(list_plugin_ids(fs_, (dir_ / "file").string()).error(),
            "vault path is not a directory: " + (dir_ / "file").string());
}

TEST_F(PluginTest, ReadingPluginFiles) {
  // The file must be a single plain name: separators of either kind, "." and ".." are refused. The
  // id "Bad Id" is wrong too, so these errors show that the file name is checked first.
  for (const char* bad : {"", "sub/main.js", "..\\main.js", ".", ".."}) {
    EXPECT_EQ(read_plugin_file(fs_, vault_, "Bad Id", bad).error(),
              std::string("invalid plugin file name: '") + bad + "'");
  }
  EXPECT_EQ(read_plugin_file(fs_, vault_, "Word-Count", "main.js").error(),
            "invalid plugin id 'Word-Count'");
  fs::create_directories(plugin_path("wc/sub"));
  // The uneven spacing shows that the text comes back as stored, not parsed and written out again.
  const std::string text = "{\n  \"id\": \"wc\" }\n";
  testing::write_all(plugin_path("wc/manifest.json"), text);
  // The byte C3 opens a two-byte character and '(' cannot complete it, so the file is not valid
  // UTF-8.
  testing::write_all(plugin_path("wc/bad.txt"), "\xC3(");
  EXPECT_EQ(*read_plugin_file(fs_, vault_, "wc", "manifest.json"), text);
  // A missing file, a folder and undecodable text all fail with the same prefix, which names the
  // full path; the cause follows it.
  for (const char* missing : {"nope.js", "sub", "bad.txt"}) {
    auto r = read_plugin_file(fs_, vault_, "wc", missing);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("failed to read " + plugin_path("wc/") + missing + ": "))
        << r.error();
  }
}

TEST_F(PluginTest, Uninstalling) {
  // Removing a plug-in that is not installed counts as done, so callers need not check first.
  EXPECT_TRUE(uninstall_plugin(fs_, vault_, "never-installed"));
  EXPECT_EQ(uninstall_plugin(fs_, vault_, "Word-Count").error(), "invalid plugin id 'Word-Count'");
  fs::create_directories(plugin_path("wc/a/b"));
  testing::write_all(plugin_path("wc/a/b/c.js"), "c");
  EXPECT_TRUE(uninstall_plugin(fs_, vault_, "wc"));
  EXPECT_FALSE(fs::exists(plugin_path("wc")));
  // With the last plug-in gone, listing still works and gives an empty list.
  EXPECT_TRUE(list_plugin_ids(fs_, vault_)->empty());
}

// A link anywhere below the vault folder, at ".quillory", at "plugins", at a plug-in's
// folder or at one of its files, is never followed: nothing outside is listed, read,
// removed or written through it.
TEST_F(PluginTest, LinksOnTheWayAreNeverFollowed) {
  const std::string outside = (dir_ / "outside").string();
  // The folder outside looks just like an installed plug-in, so code that followed a link would
  // succeed and be noticed.
  fs::create_directories(outside + "/wc");
  testing::write_all(outside + "/wc/main.js", "theirs");
  testing::write_all(outside + "/secret.txt", "secret");
  const std::string zip = zip_of({{"manifest.json", manifest("wc")}, {"main.js", "mine"}});

  // The plugins folder itself is a link.
  fs::create_directories(vault_ + "/.quillory");
  fs::create_directory_symlink(outside, vault_ + "/.quillory/plugins");
  // Listing treats the linked folder as having no plug-ins, while reading, removing and installing
  // report an error.
  EXPECT_TRUE(list_plugin_ids(fs_, vault_)->empty());
  auto read = read_plugin_file(fs_, vault_, "wc", "main.js");
  ASSERT_FALSE(read);
  // Error 20 is ENOTDIR: the link is opened as a directory without being followed, and a link is
  // not one.
  EXPECT_EQ(read.error(),
            "failed to read " + plugin_path("wc/main.js") + ": Not a directory (os error 20)");
  auto removed = uninstall_plugin(fs_, vault_, "wc");
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().starts_with("failed to remove " + plugin_path("wc") + ": "));
  auto installed = install(zip);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("failed to create plugins root: "))
      << installed.error();
  EXPECT_EQ(testing::read_all(outside + "/wc/main.js"), "theirs");
  // The two entries are wc and secret.txt, so the refused install added nothing outside.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 2);

  // A plug-in's folder, or a file in it, is a link.
  fs::remove(vault_ + "/.quillory/plugins");
  // Now the plugins folder is real and the link sits one step deeper: own is a real folder with a
  // linked file, wc a linked folder with a real file.
  fs::create_directories(plugin_path("own"));
  fs::create_symlink(outside + "/secret.txt", plugin_path("own/main.js"));
  fs::create_directory_symlink(outside + "/wc", plugin_path("wc"));
  EXPECT_FALSE(read_plugin_file(fs_, vault_, "own", "main.js"));
  EXPECT_FALSE(read_plugin_file(fs_, vault_, "wc", "main.js"));
  // Uninstalling removes the link itself, never what it leads to.
  EXPECT_TRUE(uninstall_plugin(fs_, vault_, "wc"));
  // exists() follows the link and is_symlink() looks at the entry itself; together they also catch
  // a link left dangling.
  EXPECT_FALSE(fs::exists(plugin_path("wc")) || fs::is_symlink(plugin_path("wc")));
  EXPECT_EQ(testing::read_all(outside + "/wc/main.js"), "theirs");
  EXPECT_EQ(testing::read_all(outside + "/secret.txt"), "secret");
}

}  // namespace
}  // namespace quillory::archive

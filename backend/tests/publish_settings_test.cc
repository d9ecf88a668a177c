/*
 * Pins how the local HTML publishing settings are read from a JSON value, loaded from and saved to
 * a file inside a vault, and used to choose a site title. The reader is strict about unknown keys
 * but fills in absent ones. Loading returns usable settings together with an optional damage
 * message, so a broken file does not stop the caller from getting defaults. The file tests share a
 * fixture that places the vault and HOME in a temporary directory, and they compare the bytes on
 * disk as well as the returned values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/posix_fs.h"
#include "publish/settings.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;
using ipc::Json;

std::string error_of(const ipc::Read<LocalHtmlSettings>& r) {
  return r ? std::string("<ok>") : r.error();
}

// Unlike manifests and note inputs, settings reject unknown keys, so a misspelt "flatLayout" is
// reported along with the valid names. Null is refused for flat_layout and wikilink_mode, though
// site_title accepts it. 4294967296 is 2^32, one more than a u32 can hold.
TEST(PublishSettingsTest, ArgumentMessages) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"null", "invalid type: null, expected struct LocalHtmlSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct LocalHtmlSettings"},
      {R"({"flatLayout":true})",
       "unknown field `flatLayout`, expected one of `schema_version`, `destination_path`, "
       "`flat_layout`, `auto_index`, `auto_feed`, `wikilink_mode`, `respect_drafts`, "
       "`site_title`, `site_url`, `site_description`, `default_og_image`, "
       "`export_source_markdown`"},
      {R"({"flat_layout":null})", "invalid type: null, expected a boolean"},
      {R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"destination_path":3})", "invalid type: integer `3`, expected path string"},
      {R"({"site_title":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"export_source_markdown":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"wikilink_mode":null})", "invalid type: null, expected string or map"},
      {R"({"wikilink_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"wikilink_mode":{"plain":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"wikilink_mode":"Plain"})",
       "unknown variant `Plain`, expected one of `styled`, `link_if_resolved`, `plain`"},
      // The first bad entry in byte order of the keys decides.
      {R"({"auto_feed":"x","zzz":1})", "invalid type: string \"x\", expected a boolean"},
      {R"({"auto_feed":"x","Zzz":1})",
       "unknown field `Zzz`, expected one of `schema_version`, `destination_path`, "
       "`flat_layout`, `auto_index`, `auto_feed`, `wikilink_mode`, `respect_drafts`, "
       "`site_title`, `site_url`, `site_description`, `default_og_image`, "
       "`export_source_markdown`"},
      {"[1,null,false,true,true,\"plain\",true,null,null,null,null,null,0]",
       "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Keys are checked in byte order, where capitals sort before lower case. "Zzz" therefore comes
    // before "auto_feed" and its unknown-field error wins, while "zzz" comes after it and the
    // wrong type is reported first.
    EXPECT_EQ(error_of(local_html_settings_from_value(Json::parse(c.json))), c.expected);
  }
}

TEST(PublishSettingsTest, DefaultsOfAbsentKeysAndBothForms) {
  auto empty = local_html_settings_from_value(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LocalHtmlSettings{});
  // The plain default has no destination. The path under the home directory appears only when a
  // load finds no file, so the two kinds of default must not be mixed up.
  EXPECT_EQ(empty->destination_path, std::nullopt);
  // An array may stop early and the remaining fields take their defaults, even when it is empty.
  // Manifest arrays, by contrast, must be complete.
  EXPECT_EQ(*local_html_settings_from_value(Json::array()), LocalHtmlSettings{});

  auto three = local_html_settings_from_value(Json::parse(R"([2, "/srv/blog", true])"));
  ASSERT_TRUE(three);
  LocalHtmlSettings expected;
  expected.schema_version = 2;
  expected.destination_path = "/srv/blog";
  expected.flat_layout = true;
  EXPECT_EQ(*three, expected);

  auto mode = local_html_settings_from_value(
      Json::parse(R"({"wikilink_mode":{"plain":null},"destination_path":"","site_title":null})"));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->wikilink_mode, markdown::WikilinkMode::kPlain);
  // An empty destination stays an empty string and is not turned into "no destination".
  EXPECT_EQ(mode->destination_path, "");
}

// The title is trimmed and used if anything remains. Otherwise the last folder name of the
// destination is used, ignoring a trailing slash or "/.", and "Blog" is the last resort, as for
// "/" or a path ending in "..". The title ending in \xE2\x80\x83 shows that trimming covers more
// than ASCII spaces.
TEST(PublishSettingsTest, SiteTitle) {
  const struct {
    std::optional<std::string> title;
    std::optional<std::string> destination;
    const char* shown;
  } cases[] = {
      {"   ", "/home/me/My Site/", "My Site"}, {" Notes\xE2\x80\x83", std::nullopt, "Notes"},
      {std::nullopt, std::nullopt, "Blog"},    {std::nullopt, "/", "Blog"},
      {std::nullopt, "/srv/..", "Blog"},       {std::nullopt, "/srv/site/.", "site"},
  };
  for (const auto& c : cases) {
    LocalHtmlSettings s;
    s.site_title = c.title;
    s.destination_path = c.destination;
    EXPECT_EQ(site_title_or_default(s), c.shown);
  }
}

// Members are initialised in the order they are declared, so tmp_ must stay first: dir_, vault_
// and home_ are all built from its path. Pointing HOME at the temporary directory keeps the
// default destination away from the real home and makes it predictable.
class PublishSettingsFileTest : public ::testing::Test {
 protected:
  // Only the vault folder itself is made. The folders below it are left out so that tests can see
  // whether a load creates them and whether a save can.
  void SetUp() override { stdfs::create_directories(vault_); }
  std::string settings_file() const { return local_html_settings_path(vault_); }
  std::string bak() const { return stdfs::path(settings_file()).parent_path() / ".bak"; }

  test::TempDir tmp_{"qsettings"};
  const std::string dir_ = tmp_.path();
  const std::string vault_ = dir_ + "/vault";
  test::ScopedEnv home_{"HOME", dir_};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", std::nullopt};
  platform::PosixFs fs_;
};

TEST_F(PublishSettingsFileTest, NoFileGivesTheDefaultDestinationAndWritesNothing) {
  const LoadedSettings loaded = load_local_html_settings(fs_, vault_);
  EXPECT_EQ(loaded.settings.destination_path, dir_ + "/Documents/blog");
  EXPECT_FALSE(loaded.damage);
  // A load without a settings file must leave the vault untouched, and the absent file does not
  // count as damage.
  EXPECT_FALSE(stdfs::exists(vault_ + "/.quillory"));
}

TEST_F(PublishSettingsFileTest, SaveWritesThePrettyFormAndReadsBack) {
  LocalHtmlSettings s;
  s.destination_path = R"(C:\sites "x")";
  s.export_source_markdown = false;
  ASSERT_TRUE(save_local_html_settings(fs_, vault_, s));
  const std::string text = test::slurp(settings_file());
  // Unset options are written as null, so the file lists every setting. The backslash and quotes
  // in the path are escaped, and there is no newline at the end.
  EXPECT_EQ(text, R"({
  "schema_version": 1,
  "destination_path": "C:\\sites \"x\"",
  "flat_layout": false,
  "auto_index": true,
  "auto_feed": true,
  "wikilink_mode": "link_if_resolved",
  "respect_drafts": true,
  "site_title": null,
  "site_url": null,
  "site_description": null,
  "default_og_image": null,
  "export_source_markdown": false
})");
  EXPECT_EQ(load_local_html_settings(fs_, vault_).settings, s);
  // Saving the same settings over an existing file must give identical bytes.
  ASSERT_TRUE(save_local_html_settings(fs_, vault_, s));
  EXPECT_EQ(test::slurp(settings_file()), text);
  // Counts the entries in the settings folder. The one allowed is the settings file, so neither a
  // temporary file nor a .bak folder may remain after two saves.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(stdfs::path(settings_file()).parent_path()),
                          stdfs::directory_iterator()),
            1);
}

TEST_F(PublishSettingsFileTest, FileRules) {
  // A stored version 0 is raised to 1 on load and is not treated as damage.
  test::put(settings_file(), R"({"schema_version": 0})");
  EXPECT_EQ(load_local_html_settings(fs_, vault_).settings.schema_version, 1u);
  // An empty object is a valid file, so its destination stays unset. This differs from having no
  // file at all, which gives the default path.
  test::put(settings_file(), "{}\n");
  const LoadedSettings empty = load_local_html_settings(fs_, vault_);
  EXPECT_FALSE(empty.damage);
  EXPECT_EQ(empty.settings.destination_path, std::nullopt);
  EXPECT_FALSE(stdfs::exists(bak()));
}

TEST_F(PublishSettingsFileTest, DamagedFilesAreCopiedAsideAndGiveTheDefaults) {
  const char* damaged[] = {
      R"({"auto_feed": true, "extra": 1})",
      R"({"auto_feed": true,})",
      R"({"auto_feed": true} {})",
      R"({"auto_feed": null})",
      R"({"auto_feed": true, "auto_feed": true})",
      "",
      "\xEF\xBB\xBF{}",
      R"({"schema_version": -1})",
      R"({"site_title": "caf\xE9"})",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // Clearing the copies from the previous round leaves one entry at most, so the first entry
    // read below belongs to this case.
    stdfs::remove_all(bak());
    test::put(settings_file(), text);
    const LoadedSettings loaded = load_local_html_settings(fs_, vault_);
    EXPECT_EQ(loaded.settings, default_local_html_settings(fs_));
    ASSERT_TRUE(loaded.damage);
    // These assertions stop the test early because the next steps open the .bak folder and
    // dereference the damage message.
    ASSERT_TRUE(stdfs::is_directory(bak()));
    auto copy = stdfs::directory_iterator(bak())->path().string();
    EXPECT_EQ(test::slurp(copy), text);
    EXPECT_NE(loaded.damage->find(copy), std::string::npos) << *loaded.damage;
    // The damaged file is copied, not moved, so the original must still be in place with the same
    // bytes.
    EXPECT_EQ(test::slurp(settings_file()), text);
    EXPECT_FALSE(loaded.intact());
  }
}

// Two loads of damaged files in one second keep both copies; a settings file that is
// a link is never read (it could stand for any file) and refuses the run.
TEST_F(PublishSettingsFileTest, EveryDamagedFileGetsACopyAndLinksAreNotRead) {
  // The second text overwrites the first in the settings file, so the first survives only if its
  // copy was not replaced.
  for (const char* text : {"{one", "{two"}) {
    test::put(settings_file(), text);
    EXPECT_TRUE(load_local_html_settings(fs_, vault_).damage);
  }
  std::vector<std::string> copies;
  for (const auto& e : stdfs::directory_iterator(bak())) copies.push_back(test::slurp(e.path()));
  // Directory iteration has no fixed order, so the copies are sorted before comparing.
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<std::string>{"{one", "{two"}));

  // The link's target holds valid settings, so the damage reported below comes from the link and
  // not from the content.
  test::put(dir_ + "/outside.json", R"({"destination_path": "/tmp/elsewhere"})");
  stdfs::remove(settings_file());
  stdfs::create_symlink(dir_ + "/outside.json", settings_file());
  const LoadedSettings linked = load_local_html_settings(fs_, vault_);
  ASSERT_TRUE(linked.damage);
  EXPECT_NE(linked.damage->find(settings_file() + " is a symbolic link"), std::string::npos)
      << *linked.damage;
  EXPECT_FALSE(linked.intact());
}

TEST_F(PublishSettingsFileTest, NeverWritesThroughALinkedFolder) {
  stdfs::create_directories(dir_ + "/elsewhere");
  stdfs::create_directories(vault_ + "/.quillory");
  // The link sits on a parent folder, not on the settings file itself. Its target exists, so
  // following it would work, and the save has to refuse by checking the folders on the way.
  stdfs::create_directory_symlink(dir_ + "/elsewhere", vault_ + "/.quillory/plugins");
  auto saved = save_local_html_settings(fs_, vault_, LocalHtmlSettings{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, PublishErrorKind::kIo);
  // A returned error is not enough: no folder or partial file may have been created behind the
  // link before the refusal.
  EXPECT_TRUE(stdfs::is_empty(dir_ + "/elsewhere"));
}

}  // namespace
}  // namespace quillory::publish

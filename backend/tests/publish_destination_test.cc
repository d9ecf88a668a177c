/*
 * Checks which folders may receive a published site, and when the markdown sources go along with
 * it. A fixture builds a real temporary home with a vault, a repository and symbolic links, and
 * points HOME at it, because the rules depend on the home folder, the vault and where links lead.
 * Candidate paths then go through validate_destination, which answers with a kind and a message.
 * The path resolving it is tested alongside, as are the source export decision and the JSON form
 * of an answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/posix_fs.h"
#include "publish/destination.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;
using Kind = DestinationCheck::Kind;

// A home folder holding the vault, its parent and a few neighbours, some reached
// through links.
class PublishDestinationTest : public ::testing::Test {
 protected:
  // The links are made after their targets' folders and give the vault and Sites a second path
  // each, so a check on the spelling alone would miss them.
  void SetUp() override {
    stdfs::create_directories(vault_ + "/Notes");
    stdfs::create_directories(home_ + "/work/.git");
    stdfs::create_directories(home_ + "/Sites");
    stdfs::create_directory_symlink(vault_, home_ + "/vault-link");
    stdfs::create_directory_symlink(home_ + "/Sites", home_ + "/sites-link");
  }

  // Members are initialised in the order they are declared, and each of the next three builds on
  // an earlier one, so this order must stay.
  test::TempDir tmp_{"qdest"};
  const std::string home_ = tmp_.path();
  const std::string vault_ = home_ + "/Documents/Quillory";
  test::ScopedEnv home_env_{"HOME", home_};
  platform::PosixFs fs_;
};

TEST_F(PublishDestinationTest, Rules) {
  const std::string inside = "destination cannot be inside the vault — pick an external folder";
  // Paths are normalised before they are judged: "/usr/../etc/" is reported as /etc. System
  // folders match by whole names, so /var/www and what lies below it pass while /var/wwwx falls
  // under /var. The sync folder name is matched by case, so "onedrive" passes without a warning.
  const struct {
    std::string dest;
    Kind kind;
    std::string message;
  } cases[] = {
      {"", Kind::kRefuse, "destination is empty"},
      {"blog", Kind::kRefuse, "destination must be an absolute path"},
      {"\\blog", Kind::kRefuse, "destination must be an absolute path"},
      {home_, Kind::kRefuse, "destination cannot be the user home directory"},
      {home_ + "/Sites/..", Kind::kRefuse, "destination cannot be the user home directory"},
      {"/", Kind::kRefuse, "destination cannot be system path '/'"},
      {"/etc", Kind::kRefuse, "destination cannot be system path '/etc'"},
      {"/usr/../etc/", Kind::kRefuse, "destination cannot be system path '/etc'"},
      {"/lib64", Kind::kRefuse, "destination cannot be system path '/lib64'"},
      {"/bin/", Kind::kRefuse, "destination cannot be system path '/bin'"},
      {"/usr/share/x", Kind::kRefuse, "destination cannot be inside system path '/usr'"},
      {"/etc/nginx", Kind::kRefuse, "destination cannot be inside system path '/etc'"},
      {"/run/x", Kind::kRefuse, "destination cannot be inside system path '/run'"},
      {"/var/lib/x/../site", Kind::kRefuse, "destination cannot be inside system path '/var'"},
      {"/root/blog", Kind::kRefuse, "destination cannot be inside system path '/root'"},
      {"/lib-extra/site", Kind::kRefuse, "destination cannot be inside system path '/lib-extra'"},
      {"/var/www", Kind::kOk, ""},
      {"/var/www/blog", Kind::kOk, ""},
      {"/var/wwwx", Kind::kRefuse, "destination cannot be inside system path '/var'"},
      {"/srv/blog", Kind::kOk, ""},
      {vault_, Kind::kRefuse, inside},
      {vault_ + "/Notes/site", Kind::kRefuse, inside},
      {home_ + "/vault-link", Kind::kRefuse, inside},
      {home_ + "/vault-link/new/deeper", Kind::kRefuse, inside},
      {home_ + "/Documents", Kind::kRefuse,
       "destination cannot contain the vault — pick an external folder"},
      {home_ + "/Documents/Quillory-site", Kind::kOk, ""},
      {home_ + "/work/.git/site", Kind::kRefuse,
       "destination is inside a '.git' directory — pick the repo root or a subfolder instead"},
      {home_ + "/work/site", Kind::kOk, ""},
      {home_ + "/x/.quillory/y", Kind::kRefuse,
       "destination contains '.quillory' — reserved internal path"},
      {vault_ + "/.quillory/y", Kind::kRefuse, inside},
      {home_ + "/OneDrive/blog", Kind::kWarn,
       "destination is inside a sync folder (OneDrive) — atomic renames may behave unexpectedly. "
       "Confirm before proceeding."},
      {home_ + "/onedrive/blog", Kind::kOk, ""},
      {home_ + "/Documents/blog", Kind::kOk, ""},
      {home_ + "/sites-link/blog", Kind::kOk, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    // Where two rules apply, the message shows which comes first: ".quillory/y" in the vault is
    // refused for being inside the vault, not for the reserved name.
    const DestinationCheck check = validate_destination(fs_, c.dest, vault_);
    EXPECT_EQ(check.kind, c.kind);
    EXPECT_EQ(check.message, c.message);
  }
  // Judging a destination must not create it, even when the answer is kOk.
  EXPECT_FALSE(stdfs::exists(home_ + "/Documents/blog"));
}

// A home folder inside a system tree (a service account's) keeps its own tree.
TEST_F(PublishDestinationTest, HomeBelowASystemFolderKeepsItsTree) {
  // This replaces the fixture's HOME for the test. The folder does not exist, so the home rule has
  // to work from the path alone.
  test::ScopedEnv home{"HOME", "/var/lib/quillory-no-such-home"};
  EXPECT_EQ(validate_destination(fs_, "/var/lib/quillory-no-such-home/blog", vault_).kind,
            Kind::kOk);
  EXPECT_EQ(validate_destination(fs_, "/var/lib/quillory-no-such-home", vault_).message,
            "destination cannot be the user home directory");
  // Only the home's own tree is exempt; a sibling in /var/lib is still refused.
  EXPECT_EQ(validate_destination(fs_, "/var/lib/other/blog", vault_).message,
            "destination cannot be inside system path '/var'");
}

TEST_F(PublishDestinationTest, ResolvesLinksAndMissingTails) {
  EXPECT_EQ(platform::resolve_path(fs_, home_ + "/sites-link/a/../b/./c"), home_ + "/Sites/b/c");
  // The link is followed before ".." is applied, so the result is the parent of the vault, not the
  // parent of the link.
  EXPECT_EQ(platform::resolve_path(fs_, home_ + "/vault-link/../x"), home_ + "/Documents/x");
  EXPECT_EQ(platform::resolve_path(fs_, "//"), "/");
}

TEST_F(PublishDestinationTest, SourcesFollowTheSettingOrARepository) {
  LocalHtmlSettings s;
  // The folder site/blog does not exist; the .git that decides is found in a parent, home/work.
  EXPECT_TRUE(should_export_sources(fs_, s, home_ + "/work/site/blog"));
  EXPECT_FALSE(should_export_sources(fs_, s, home_ + "/Sites/blog"));
  // With the setting untouched the repository decides. Once set, either value wins: false inside a
  // repository, true outside one.
  s.export_source_markdown = false;
  EXPECT_FALSE(should_export_sources(fs_, s, home_ + "/work/site"));
  s.export_source_markdown = true;
  EXPECT_TRUE(should_export_sources(fs_, s, home_ + "/Sites"));
}

TEST_F(PublishDestinationTest, JsonForms) {
  const auto text = [](const DestinationCheck& c) { return ipc::OrderedJson(c).dump(); };
  // An empty message is left out of the JSON instead of being written as "".
  EXPECT_EQ(text({}), R"({"kind":"ok"})");
  EXPECT_EQ(text({Kind::kRefuse, "no"}), R"({"kind":"refuse","message":"no"})");
  EXPECT_EQ(text({Kind::kWarn, "hm"}), R"({"kind":"warn","message":"hm"})");
}

}  // namespace
}  // namespace quillory::publish

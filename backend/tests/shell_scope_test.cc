#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/app_config.h"
#include "shell/scope.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

TEST(ScopeTest, GlobMatch) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"/d/**", "/d/a", true},
      {"/d/**", "/d/a/b/c.md", true},
      {"/d/**", "/d", false},
      {"/d/**", "/dx/a", false},
      {"/t/quillory-plugin-*.zip", "/t/quillory-plugin-wc-1.0.zip", true},
      {"/t/quillory-plugin-*.zip", "/t/quillory-plugin-a/b.zip", false},
      {"/t/quillory-plugin-*.zip", "/t/other.zip", false},
      {"/a?c", "/abc", true},
      {"/a?c", "/a/c", false},
      {"/x\\*y", "/x*y", true},
      {"/x\\*y", "/xzy", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.pattern) + " ~ " + tc.text);
    EXPECT_EQ(glob_match(tc.pattern, tc.text), tc.match);
  }
}

TEST(ScopeTest, Normalize) {
  EXPECT_EQ(normalize_absolute("/a//b/./c/../d/"), "/a/b/d");
  EXPECT_EQ(normalize_absolute("/../.."), "/");
  EXPECT_EQ(normalize_absolute("rel/path"), "");
  EXPECT_EQ(normalize_absolute(std::string("/a\0b", 4)), "");
}

class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("quillory-scope-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home/Documents/Quillory");
    fs::create_directories(root_ / "home/.config/app/themes");
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "outside");
    folders_ = {(root_ / "home/Documents").string(), (root_ / "home/.config/app").string(),
                (root_ / "tmp").string()};
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  ScopeFolders folders_;
};

// Which paths, below the fixture's folders, a scope of the shipped
// configuration lets through.
struct ScopeCase {
  std::string path;  // relative to the fixture root, or as it stands when not starting with '/'
  bool allowed;
};

TEST_F(PathScopeTest, ScopesOfTheConfiguration) {
  auto config = build_app_config("https://quillory.example");
  ASSERT_TRUE(config.has_value());
  const struct {
    const char* name;
    const std::vector<std::string>& patterns;
    std::vector<ScopeCase> cases;
  } scopes[] = {
      {"file system",
       config->fs_scope,
       {
           {"/home/Documents/Quillory/note.md", true},
           {"/home/Documents", true},
           {"/home/.config/app/themes", true},
           {"/home/.config/app/themes/dark.css", true},
           {"/tmp/quillory-plugin-wordcount-1.0.0.zip", true},
           {"/home/.bashrc", false},
           {"/home/.config/app/settings.json", false},
           {"/tmp/other.zip", false},
           {"/home/Documents/../.bashrc", false},
           {"/home/DocumentsX/a", false},
           {"relative/path", false},
       }},
      {"opener",
       config->opener_scope,
       {
           {"/home/Documents/Quillory/export.html", true},
           {"/home/.config/app/themes", true},
           {"/home/.config/app/themes/dark.css", false},
           {"/home/.config/app/settings.json", false},
           {"/home/.config/app", false},
       }},
  };
  for (const auto& s : scopes) {
    const PathScope scope(s.patterns, folders_);
    for (const ScopeCase& tc : s.cases) {
      const std::string path = tc.path.starts_with('/') ? root_.string() + tc.path : tc.path;
      SCOPED_TRACE(std::string(s.name) + ": " + path);
      EXPECT_EQ(scope.allows(path), tc.allowed);
    }
  }
}

TEST_F(PathScopeTest, SymbolicLinkOutOfScopeIsRefused) {
  const PathScope scope({"$DOCUMENT/**"}, folders_);
  fs::create_directory_symlink(root_ / "outside", root_ / "home/Documents/escape");
  EXPECT_FALSE(scope.allows((root_ / "home/Documents/escape/new.txt").string()));
  EXPECT_TRUE(scope.allows((root_ / "home/Documents/Quillory/new.txt").string()));
}

TEST_F(PathScopeTest, GrantsCoverPickedFilesAndFolders) {
  PathScope scope({"$DOCUMENT/**"}, folders_);
  const std::string file = (root_ / "outside/export.html").string();
  const std::string dir = (root_ / "outside").string();
  EXPECT_FALSE(scope.allows(file));
  scope.grant(file, false);
  EXPECT_TRUE(scope.allows(file));
  EXPECT_FALSE(scope.allows(dir + "/other.html"));
  scope.grant(dir, true);
  EXPECT_TRUE(scope.allows(dir + "/sub/other.html"));
}

}  // namespace
}  // namespace quillory::shell

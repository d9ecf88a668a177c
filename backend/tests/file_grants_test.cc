/*
 * Checks which paths outside the vault may be used, and for what. FileGrants is filled either with
 * single picks, each tied to one use, or with whole places; `granted` asks about those alone,
 * while `reachable` also takes the vault into account. The tests use real files and symbolic
 * links, because the answer depends on where a path leads on disk and not just on its spelling.
 */
#include "app/file_grants.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix_fs.h"
#include "test_files.h"

namespace quillory::app {
namespace {

namespace fs = std::filesystem;
using Use = FileGrants::Use;

TEST(FileGrantsTest, APickedPathIsGrantedForItsOneUseWhileItLeadsWhereItDid) {
  test::TempDir dir;
  const std::string d = dir.path();
  test::put(d + "/picked.css", "x");
  test::put(d + "/other.css", "y");
  platform::PosixFs posix;
  FileGrants grants(posix);
  // Three picks with one use each. Only picked.css exists at this point: a save target and a
  // folder can be granted before they are there.
  grants.grant(d + "/picked.css", Use::kOpen);
  grants.grant(d + "/new.zip", Use::kSave);
  grants.grant(d + "/site", Use::kFolder);
  // A relative path earns no grant, as the check further down shows; what it means would depend on
  // the current folder.
  grants.grant("relative.zip", Use::kSave);

  EXPECT_TRUE(grants.granted(d + "/picked.css", Use::kOpen));
  // Another spelling of the same path is still granted, so paths are not compared as plain text.
  EXPECT_TRUE(grants.granted(d + "//./picked.css", Use::kOpen));
  // Each refusal differs from the grant in one respect: the use, the file name, or the folder
  // above in place of the file.
  EXPECT_FALSE(grants.granted(d + "/picked.css", Use::kSave));
  EXPECT_FALSE(grants.granted(d + "/other.css", Use::kOpen));
  EXPECT_FALSE(grants.granted(d, Use::kOpen));
  EXPECT_TRUE(grants.granted(d + "/new.zip", Use::kSave));
  EXPECT_FALSE(grants.granted("relative.zip", Use::kSave));
  // A folder is granted as the folder, not for what lies in it.
  EXPECT_TRUE(grants.granted(d + "/site/", Use::kFolder));
  EXPECT_FALSE(grants.granted(d + "/site/index.html", Use::kSave));
  EXPECT_FALSE(grants.granted(d + "/site", Use::kSave));
  // A link put in the chosen name's place since leads elsewhere: no longer granted.
  fs::create_symlink(d + "/other.css", d + "/new.zip");
  EXPECT_FALSE(grants.granted(d + "/new.zip", Use::kSave));
}

TEST(FileGrantsTest, ReachableMeansInTheVaultOrChosen) {
  test::TempDir dir;
  const std::string vault = dir.path() + "/v";
  test::put(vault + "/n.md", "note");
  test::put(vault + "/.quillory/settings.json", "{}");
  test::put(dir.path() + "/a.zip", "zip");
  // A second way into the vault's own folder, under a harmless name. Without following the link,
  // "/l/settings.json" would look like an ordinary file of the vault.
  fs::create_directory_symlink(vault + "/.quillory", vault + "/l");
  platform::PosixFs posix;
  FileGrants window(posix);
  // Nothing is granted yet, so these answers come from the vault alone. "new.zip" does not exist
  // and is reachable all the same; a.zip lies beside the vault.
  const struct {
    std::string path;
    bool reachable;
  } cases[] = {
      {vault + "/n.md", true},
      {vault + "/new.zip", true},
      {vault + "/.quillory/settings.json", false},
      {vault + "/l/settings.json", false},
      {dir.path() + "/a.zip", false},
      {"a.zip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(window.reachable(c.path, Use::kOpen, vault), c.reachable);
  }
  window.grant(dir.path() + "/a.zip", Use::kOpen);
  EXPECT_TRUE(window.reachable(dir.path() + "/a.zip", Use::kOpen, vault));
  // Same file, use and grant as the line before, but with an empty vault path: the grant alone is
  // not enough.
  EXPECT_FALSE(window.reachable(dir.path() + "/a.zip", Use::kOpen, ""));
}

// The command tool's places: what its command line names, with everything below it,
// for every use; nothing beside it, nor a link out of it.
TEST(FileGrantsTest, APlaceOfTheToolHoldsEverythingBelowIt) {
  test::TempDir dir;
  const std::string d = dir.path();
  test::put(d + "/out/old.zip", "zip");
  test::put(d + "/secret/key", "k");
  // Lies inside the place but leads to its neighbour, for the "out/link/key" case.
  fs::create_directory_symlink(d + "/secret", d + "/out/link");
  platform::PosixFs posix;
  FileGrants tool(posix);
  tool.grant_place(d + "/out");
  // "outside.zip" begins with the same text as the place "out", so a plain prefix test would let
  // it in: the match has to end at a slash. "out/../secret/key" does have the prefix "out/" and
  // still leads elsewhere. Below the place, neither the file nor its folder has to exist, as
  // "out/new/deep.zip" shows.
  const struct {
    std::string path;
    Use use;
    bool granted;
  } cases[] = {
      {d + "/out", Use::kFolder, true},
      {d + "/out/old.zip", Use::kOpen, true},
      {d + "/out/new/deep.zip", Use::kSave, true},
      {d + "/out/../secret/key", Use::kOpen, false},
      {d + "/outside.zip", Use::kSave, false},
      {d + "/out/link/key", Use::kOpen, false},
      {d + "/secret", Use::kFolder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tool.granted(c.path, c.use), c.granted);
  }
}

}  // namespace
}  // namespace quillory::app

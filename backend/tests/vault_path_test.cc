/*
 * Checks the mapping between absolute paths and paths inside a vault, in both directions, and two
 * helpers that judge image paths and entry names. The mapping compares resolved paths, so
 * separators, doubled slashes and dot segments do not decide whether a path is inside. A refusal
 * carries the caller's own spelling, not the resolved one.
 */
#include "storage/vault_path.h"

#include <gtest/gtest.h>

namespace quillory::storage {
namespace {

TEST(VaultPathTest, MapsPathsInsideTheVault) {
  const VaultPathMap map("/home/me/Notes");
  const struct {
    std::string in;
    const char* vault_path;
  } cases[] = {
      {"/home/me/Notes", "/"},
      {"/home/me/Notes/", "/"},
      {"\\home\\me\\Notes\\work\\plan.md", "/work/plan.md"},
      {"/home/me/Notes//work///plan.md", "/work/plan.md"},
      {"/home/me/Notes/work/", "/work"},
      {"/home/me/Notes/./work/../plan.md", "/plan.md"},
      {"/home/me/other/../Notes/a.md", "/a.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto mapped = map.to_vault_path(c.in);
    ASSERT_TRUE(mapped) << mapped.error().to_display();
    EXPECT_EQ(*mapped, c.vault_path);
  }
}

TEST(VaultPathTest, RefusesPathsOutsideTheVault) {
  const VaultPathMap map("/home/me/Notes");
  // The last entry is built with an explicit length because conversion from a plain literal would
  // stop at the embedded NUL and leave an acceptable path.
  const std::string refused[] = {
      "/home/me/Notes2/a.md",         // a sibling whose name starts like the vault's
      "/home/me/notes/a.md",          // other letter case is another folder
      "/home/me/Notes/../secret.md",  // climbs out
      "/home/me/Notes/a/../../x",
      "/etc/passwd",
      "relative/a.md",
      "",
      std::string("/home/me/Notes/a\0b.md", 22),
  };
  for (const auto& path : refused) {
    SCOPED_TRACE(path);
    auto mapped = map.to_vault_path(path);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().kind, ErrorKind::kInvalidPath);
    EXPECT_EQ(mapped.error().path, path);
  }
  EXPECT_EQ(map.to_vault_path("/etc/passwd").error().to_display(),
            "Invalid path '/etc/passwd': outside the vault");
}

TEST(VaultPathTest, RefusesTheOwnFolderHoweverItIsSpelled) {
  const VaultPathMap map("/home/me/Notes");
  // These all resolve to the .quillory folder directly under the root. For example,
  // work/../.quillory/x drops work again and ends at .quillory/x.
  for (const char* path :
       {"/home/me/Notes/.quillory", "/home/me/Notes/.quillory/settings.json",
        "/home/me/Notes/./.quillory/quillory.db", "/home/me/Notes/work/../.quillory/x",
        "/home/me/Notes//.quillory//x", "\\home\\me\\Notes\\.quillory\\settings.json",
        "/home/me/Notes/.quillory\\plugins"}) {
    SCOPED_TRACE(path);
    auto mapped = map.to_vault_path(path);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().to_display(),
              std::string("Invalid path '") + path +
                  "': the vault's own folder is not for file commands");
  }
  // Names that only begin like it are notes' folders.
  for (const char* path : {"/home/me/Notes/.quillory-notes/a.md", "/home/me/Notes/a/.quillory/b"}) {
    // The second path shows that the name is reserved directly under the root, not deeper down:
    // a/.quillory/b is accepted.
    SCOPED_TRACE(path);
    EXPECT_TRUE(map.to_vault_path(path));
  }
}

TEST(VaultPathTest, BuildsAbsolutePathsFromVaultPaths) {
  // Backslashes and the trailing separator are normalised once, in the root, so the paths built
  // from it below need no further care.
  const VaultPathMap map("\\home\\me\\Notes\\");
  EXPECT_EQ(map.root_text(), "/home/me/Notes");
  EXPECT_EQ(map.from_vault_path("/"), "/home/me/Notes");
  EXPECT_EQ(map.from_vault_path("///"), "/home/me/Notes");
  EXPECT_EQ(map.from_vault_path(""), "/home/me/Notes");
  EXPECT_EQ(map.from_vault_path("/a/b"), "/home/me/Notes/a/b");
  EXPECT_EQ(map.from_vault_path("a/b"), "/home/me/Notes/a/b");
  // A vault at the file-system root has no doubled separator.
  EXPECT_EQ(VaultPathMap("/").from_vault_path("/a.md"), "/a.md");
  // With the root at "/" the absolute path and the vault path are the same text.
  EXPECT_EQ(*VaultPathMap("/").to_vault_path("/a.md"), "/a.md");
}

TEST(VaultPathTest, BlobHashesOfImagePaths) {
  // The path must start in _images, in that letter case, and the file name without its extension
  // must be hex digits throughout; 10 and 32 digits pass, 9 and 33 do not.
  // "/_images/2024/ABCDEF0123.png" loses its leading slash, subfolder and extension, and its
  // digits are lowered to "abcdef0123".
  const struct {
    const char* vault_path;
    std::optional<std::string> hash;
  } cases[] = {
      {"/_images/2024/ABCDEF0123.png", "abcdef0123"},
      {"_images/abcdef0123.jpg", "abcdef0123"},
      {"_images/abcdef0123", "abcdef0123"},
      {"_images/0123456789abcdef0123456789abcdef.png", "0123456789abcdef0123456789abcdef"},
      {"_images/abcdef012.png", std::nullopt},                          // 9 digits
      {"_images/0123456789abcdef0123456789abcdef0.png", std::nullopt},  // 33 digits
      {"_images/shot-abcdef0123.png", std::nullopt},
      {"_images/a.b.abcdef0123.png", std::nullopt},
      {"_Images/abcdef0123.png", std::nullopt},
      {"notes/_images/abcdef0123.png", std::nullopt},
      {"_images/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vault_path);
    EXPECT_EQ(blob_hash_from_vault_path(c.vault_path), c.hash);
  }
}

TEST(VaultPathTest, EntryNames) {
  // No value means that the name can be used. Three dots are an ordinary name, unlike "." and
  // "..", which name folders.
  for (const char* good : {"a.md", "it's new.md", "...", ".hidden"}) {
    EXPECT_EQ(bad_entry_name(good), std::nullopt) << good;
  }
  const std::string bad_names[] = {"", ".", "..", "a/b", "a\\b", std::string("a\0b", 3)};
  for (const std::string& bad : bad_names) {
    EXPECT_NE(bad_entry_name(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quillory::storage

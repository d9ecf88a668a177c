#include "archive/entry_names.h"

#include <gtest/gtest.h>

namespace quillory::archive {
namespace {

TEST(IgnorableZipEntry, ClutterAndNearMisses) {
  const struct {
    const char* name;
    bool ignorable;
  } cases[] = {
      {"__MACOSX/", true},
      {"__MACOSX/a/b.png", true},
      {".DS_Store", true},
      {"Thumbs.db", true},
      {"x/.DS_Store", true},
      {"x/y/Thumbs.db", true},
      {"._a", true},
      {"x/._a.md", true},
      {"x/._", true},
      {"__MACOSX", false},
      {"__macosx/a", false},
      {"thumbs.db", false},
      {"x.DS_Store", false},
      {"x\\.DS_Store", false},
      {"docs/._cache/", false},
      {"docs\\._x", false},
      {"a/b", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_ignorable_zip_entry(c.name), c.ignorable) << c.name;
  }
}

TEST(SafeEntryPath, RefusalsCarryTheName) {
  const std::string absolute = "zip entry has absolute path: ";
  const std::string rooted = "zip entry has root/prefix component: ";
  const std::string escapes = "zip entry escapes target dir: ";
  const struct {
    std::string name;
    std::string prefix;
  } cases[] = {
      {"C:\\a.md", absolute},
      {"C:/a.md", absolute},
      {"c:/a.md", absolute},
      {"\\\\srv\\share\\a.md", absolute},
      {"//srv/share/a.md", absolute},
      {"\\\\.\\COM1", absolute},
      {"//./COM1", absolute},
      {"\\\\?\\C:\\a.md", absolute},
      {"/a.md", rooted},
      {"/etc/x", rooted},
      {"\\a.md", rooted},
      {"\\\\srv", rooted},
      {"\\\\srv\\", rooted},
      {"C:a.md", rooted},
      {"/../a", rooted},
      {"../a.md", escapes},
      {"../x", escapes},
      {"a/../../b", escapes},
      {"a\\..\\b", escapes},
      {"a/../b", escapes},
      {"..", escapes},
      {"a/..", escapes},
  };
  for (const auto& c : cases) {
    const SafeEntryPath r = safe_entry_path(c.name);
    EXPECT_EQ(r.error, c.prefix + c.name) << c.name;
  }
  EXPECT_EQ(safe_entry_path("").error, "zip entry has empty name");
}

TEST(SafeEntryPath, AcceptedNamesComeBackUnchanged) {
  for (const char* name : {"a/b.md", "./a.md", "a/./b", "a//b", "a\\b.md", "folder/", "...", "..a",
                           "a..", "ab:c", "a/.../b"}) {
    const SafeEntryPath r = safe_entry_path(name);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error;
    EXPECT_EQ(r.path, name);
  }
}

}  // namespace
}  // namespace quillory::archive

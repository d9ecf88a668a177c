/*
 * Checks two filters on the names found in zip files, each as a table of inputs and expected
 * results. is_ignorable_zip_entry picks out operating system clutter by exact name, while
 * safe_entry_path either returns a name as it came or gives an error text. The error texts are
 * compared whole, so a change of wording fails here as much as a change of rule.
 */
#include "archive/entry_names.h"

#include <gtest/gtest.h>

namespace quillory::archive {
namespace {

TEST(IgnorableZipEntry, ClutterAndNearMisses) {
  // The folder rule needs the slash: "__MACOSX/" matches, a plain file "__MACOSX" does not. The
  // other rules look at what follows the last forward slash, so "docs/._cache/" has an empty last
  // part and stays. A backslash does not separate here, and letter case counts.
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
  // Windows forms are refused on every platform. A drive needs a separator after it to count as
  // absolute: "C:/a.md" is absolute, "C:a.md" only has a prefix. A lone "\\srv" without a share
  // falls under the root rule. The root is judged before "..", as "/../a" shows, and "a/../b" is
  // refused although it would end inside the target.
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
  // Overlong forms ("/" as C0 AF, "." as C0 AE), a lone continuation byte and a
  // surrogate are no UTF-8: refused, and named in a text that can be shown.
  const std::string not_utf8 = "zip entry name is not valid UTF-8: ";
  // The first name is split into two literals because a hex escape takes every hex digit that
  // follows: the "b" of "b.md" would join "\xAF". Each bad byte is shown as one U+FFFD, so the
  // three bytes of the surrogate give three.
  const struct {
    std::string name;
    std::string shown;
  } bytes[] = {
      {"a\xC0\xAF"
       "b.md",
       "a\uFFFD\uFFFD"
       "b.md"},
      {"\xC0\xAE\xC0\xAE/x", "\uFFFD\uFFFD\uFFFD\uFFFD/x"},
      {"n\x80.md", "n\uFFFD.md"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : bytes) {
    EXPECT_EQ(safe_entry_path(c.name).error, not_utf8 + c.shown) << c.shown;
  }
}

TEST(SafeEntryPath, AcceptedNamesComeBackUnchanged) {
  // Near misses of the refusals: "..." and "..a" are ordinary names, and "ab:c" has two letters
  // before the colon, so it is no drive.
  for (const char* name : {"a/b.md", "./a.md", "a/./b", "a//b", "a\\b.md", "folder/", "...", "..a",
                           "a..", "ab:c", "a/.../b"}) {
    const SafeEntryPath r = safe_entry_path(name);
    EXPECT_TRUE(r.ok()) << name << ": " << r.error;
    // The path is not normalised: "./a.md" and "a//b" keep their extra parts, and "a\b.md" keeps
    // its backslash.
    EXPECT_EQ(r.path, name);
  }
}

}  // namespace
}  // namespace quillory::archive

/*
 * Tests the two text rules behind path scopes: matching a path against a glob, and reducing an
 * absolute path to its plain form.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "shell/app_config.h"
#include "shell/scope.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// A single star or a question mark stops at a slash, while a double star crosses it but does not
// match the folder itself. A backslash makes the next star literal.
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
  // The explicit length keeps the NUL inside the string; such a path is refused with an empty
  // result, like a relative one.
  EXPECT_EQ(normalize_absolute(std::string("/a\0b", 4)), "");
}

}  // namespace
}  // namespace quillory::shell

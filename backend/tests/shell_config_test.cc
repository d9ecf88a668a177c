/*
 * Checks the configuration built from the product's site address and the rules that read it. Each
 * test except the one on refused addresses gets its AppConfig through config(), then passes the
 * part under test to its consumer: the allowed keys to refuse_key, the HTTP scope to UrlScope, the
 * open pattern to std::regex. The tables pair accepted inputs with near misses, so loosening a
 * rule fails a named case.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/app_config.h"
#include "shell/scope.h"

namespace quillory::shell {
namespace {

// A failed build is recorded here, but the caller still gets a default AppConfig, so the test goes
// on to failed expectations instead of dereferencing an empty result.
AppConfig config() {
  auto built = build_app_config("https://quillory.example");
  EXPECT_TRUE(built.has_value());
  return built.has_value() ? *built : AppConfig{};
}

TEST(AppConfigTest, WindowAndPermissionList) {
  const AppConfig c = config();
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Quillory");
  EXPECT_EQ(c.window.width, 1000);
  EXPECT_EQ(c.window.height, 700);
  // Pins the length of the list, so adding or removing a permission means changing this number as
  // well.
  EXPECT_EQ(c.allowed_keys.size(), 131u);
}

// Keys match exactly: another letter case, a trailing space or the bare prefix "plugin:" is
// refused, although "plugin:fs|write_text_file" passes.
TEST(AppConfigTest, RefusesKeysOutsideTheList) {
  const AppConfig c = config();
  const struct {
    const char* key;
    bool allowed;
  } cases[] = {
      {"greet", true},  // application commands need no entry
      {"quit_app", true},
      {"plugin:fs|write_text_file", true},
      {"plugin:http|fetch", true},
      {"plugin:clipboard-manager|read_image", true},
      {"plugin:clipboard-manager|read_paste", true},
      {"plugin:drop|take_files", true},
      {"plugin:window|title", true},
      {"plugin:window|close", false},
      {"plugin:window|minimize", false},
      {"plugin:window|set_title", false},
      {"plugin:fs|stat", false},
      {"plugin:opener|open_url", false},
      {"plugin:FS|exists", false},
      {"plugin:fs|exists ", false},
      {"plugin:", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.key);
    auto refusal = refuse_key(c, tc.key);
    if (tc.allowed) {
      EXPECT_FALSE(refusal.has_value());
    } else {
      // An empty optional never equals a string, so a key wrongly let through fails here without
      // being dereferenced.
      EXPECT_EQ(refusal, std::string("Command ") + tc.key + " not allowed by ACL");
    }
  }
}

TEST(AppConfigTest, HttpAllowListHoldsOnlyTheProductSite) {
  const AppConfig c = config();
  // Only the host's letter case is forgiven. Another scheme, a port, a user part or a longer host
  // name puts the address outside the scope.
  const UrlScope scope(c.http_scope);
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://quillory.example/api/version", true},
      {"https://www.quillory.example/api/plugin-registry?x=1", true},
      {"https://QUILLORY.example/", true},
      {"https://quillory.example", true},
      {"http://quillory.example/api/version", false},
      {"https://quillory.example.evil.test/", false},
      {"https://evil.test/?https://quillory.example/", false},
      {"https://user@quillory.example/", false},
      {"https://quillory.example:8443/", false},
      {"https://www.googletagmanager.com/gtag/js", false},
      {"https://jsonplaceholder.typicode.com/todos/1", false},
      {"not a url", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.url);
    EXPECT_EQ(scope.allows(tc.url), tc.allowed);
  }
}

TEST(AppConfigTest, SiteAddressMustBeHttpsHost) {
  EXPECT_TRUE(build_app_config("https://www.quillory.example/").has_value());
  EXPECT_FALSE(build_app_config("http://quillory.example").has_value());
  EXPECT_FALSE(build_app_config("https://").has_value());
  // A lone trailing slash is accepted above, but a real path is not.
  EXPECT_FALSE(build_app_config("https://quillory.example/path").has_value());
}

TEST(AppConfigTest, ShellOpenPattern) {
  // regex_search looks for a match anywhere in the text, so the refusals below hold only if no
  // part of those strings matches.
  const std::regex pattern(config().shell_open_pattern);
  EXPECT_TRUE(std::regex_search("https://quillory.example/docs", pattern));
  EXPECT_TRUE(std::regex_search("mailto:someone@example.org", pattern));
  EXPECT_FALSE(std::regex_search("file:///etc/passwd", pattern));
  EXPECT_FALSE(std::regex_search("javascript:alert(1)", pattern));
}

}  // namespace
}  // namespace quillory::shell

// The configuration compiled into the executable: identity, the one window, the
// front-end permission list and the addresses that HTTP calls are checked against.
// (Where file and opener calls may reach is the file gate's, file_gate.h: it follows
// the open vault, not a fixed list.)
//
// It is one value, built once at start-up before the window opens and read-only
// afterwards, so every const method may be called from any thread.
#pragma once

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  WindowConfig window;
  // "plugin:NAME|CMD" keys the main window may call.
  std::set<std::string, std::less<>> allowed_keys;
  // URL patterns "https://host/**" of the HTTP client.
  std::vector<std::string> http_scope;
  // Targets the shell plug-in's open command accepts.
  std::string shell_open_pattern;
};

// Builds the configuration. `site_url` is the product web site ("https://host"); it
// gives the two HTTP allow-list entries (the bare host and its "www." form).
[[nodiscard]] std::expected<AppConfig, std::string> build_app_config(std::string_view site_url);

// The refusal text for a page call of `key`, or none when the key may be called.
// Application commands (no "plugin:" prefix) are always allowed.
std::optional<std::string> refuse_key(const AppConfig& config, std::string_view key);

}  // namespace quillory::shell

/*
 * Builds the application's fixed settings and decides whether a page may call a given command.
 * build_app_config first reduces the site address to a host and fails before filling anything in
 * if it cannot; it then flattens the permission table into the strings of allowed_keys. refuse_key
 * looks a call's key up in that set and never reads the table itself, so the spelling built here
 * and the key that a page sends must match byte for byte.
 */
#include "shell/app_config.h"

#include <fmt/format.h>

#include <utility>

namespace quillory::shell {
namespace {

// One plug-in's name and the commands joined to it. The rows only point at their text, so it must
// live as long as the table, as string literals do.
struct PluginCommands {
  const char* plugin;
  std::vector<const char*> commands;
};

// The resolved permission list of the main window. Keys that the front-end never
// calls stay listed so that the list reads as one table; the plug-in layer answers
// those it does not carry out with a clear refusal.
const std::vector<PluginCommands>& permission_table() {
  // Built on the first call and kept until exit, so the returned reference stays valid. Adding a
  // name to a row is enough to let its key through refuse_key; the order of rows and names does
  // not matter, because they end up in a set.
  static const std::vector<PluginCommands> table = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "framework_version"}},
      {"clipboard-manager", {"read_image", "read_text"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"drop", {"take_files"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file",
        "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "scope-app-index",
        "scope-app-recursive", "write", "write_file", "write_text_file"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_path", "reveal_item_in_dir"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return table;
}

// "https://quillory.example/" -> "quillory.example"; none when the text is not an
// https address with a plain host.
std::optional<std::string> site_host(std::string_view site_url) {
  constexpr std::string_view kScheme = "https://";
  if (!site_url.starts_with(kScheme)) return std::nullopt;
  std::string_view host = site_url.substr(kScheme.size());
  while (host.ends_with('/')) host.remove_suffix(1);
  if (host.empty() || host.find_first_of("/?#@:*") != std::string_view::npos) return std::nullopt;
  return std::string(host);
}

}  // namespace

std::expected<AppConfig, std::string> build_app_config(std::string_view site_url) {
  auto host = site_host(site_url);
  if (!host) {
    return std::unexpected(fmt::format(
        "the product web site address must be https:// followed by a host name, got \"{}\"",
        site_url));
  }
  const std::string bare = host->starts_with("www.") ? host->substr(4) : *host;

  AppConfig config;
  config.product_name = "Quillory";
  config.version = QUILLORY_APP_VERSION;
  // The application identifier names the per-application folders ($APPDATA, the
  // window-state file); the application data folder's legacy name uses it too.
  config.identifier = "com.quillory.app";
  config.description = "Quillory note-taking app";
  config.window = WindowConfig{"main", "Quillory", 1000, 700};
  for (const auto& [plugin, commands] : permission_table()) {
    for (const char* command : commands) {
      // The "fs" row's "exists" becomes "plugin:fs|exists".
      config.allowed_keys.insert(fmt::format("plugin:{}|{}", plugin, command));
    }
  }
  // Only these two hosts are listed, both with https; another subdomain needs an entry of its own.
  config.http_scope = {fmt::format("https://www.{}/**", bare), fmt::format("https://{}/**", bare)};
  config.shell_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
  return config;
}

std::optional<std::string> refuse_key(const AppConfig& config, std::string_view key) {
  // None here does not mean that the command exists; the bridge's invoke answers an unknown
  // application command itself, after this check.
  if (!key.starts_with("plugin:")) return std::nullopt;
  // Only whole keys match, so "plugin:fs" without a command is refused. The bridge's invoke relies
  // on this: it splits the key at "|" without testing that one is there.
  if (config.allowed_keys.contains(key)) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", key);
}

}  // namespace quillory::shell

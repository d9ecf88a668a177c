// The plug-in table and the small plug-ins: app, event, log, os, path, window-state.
#include "shell/plugins.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "shell/file_util.h"
#include "shell/page_log.h"
#include "shell/window_state.h"

namespace quillory::shell {
namespace {

// Sends the success form of a reply. Handlers here that can fail call reply with error_answer
// themselves and return at once, so that each path through them replies once.
void answer(app::Resolver& reply, const ipc::OrderedJson& value) { reply(ok_answer(value)); }

void app_version(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  answer(reply, core.config.version);
}
void app_name(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  answer(reply, core.config.product_name);
}
void app_identifier(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  answer(reply, core.config.identifier);
}
// Answers null whatever the arguments are; the command is in the table so that a call to it
// succeeds instead of ending as an unknown command.
void app_bundle_type(ShellCore&, const ipc::Json&, app::Resolver& reply) { answer(reply, nullptr); }

// Accepts "file:saved/2" and refuses "a b". The separate check for an empty name is needed because
// all_of is true for an empty range.
bool valid_event_name(std::string_view name) {
  // The byte is taken as unsigned char because isalnum is undefined for negative values, which a
  // plain char can give for bytes above 127.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

// Serves both event|emit and event|emit_to. It reads only the event name and the payload, so a
// target in the arguments has no effect on delivery.
void event_emit(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto event = string_arg(args, "event");
  if (!event || !valid_event_name(*event)) {
    reply(error_answer("only alphanumeric, '-', '/', ':', '_' permitted for event names"));
    return;
  }
  auto payload = args.find("payload");
  // A call without a payload delivers JSON null. The arguments are known to be an object here,
  // since string_arg found the event name in them.
  core.deliver_page_event(*event, payload != args.end() ? *payload : ipc::Json(nullptr));
  answer(reply, nullptr);
}

void log_log(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  const std::string message = string_arg(args, "message").value_or("");
  // Info is the level for whatever is not recognised below: a missing level, the number 3, a
  // number out of range, an unknown name or a value of another type.
  spdlog::level::level_enum level = spdlog::level::info;
  if (auto it = args.find("level"); it != args.end()) {
    if (it->is_number_integer()) {
      // 1 trace, 2 debug, 3 info, 4 warn, 5 error.
      switch (it->get<int64_t>()) {
        case 1:
          level = spdlog::level::trace;
          break;
        case 2:
          level = spdlog::level::debug;
          break;
        case 4:
          level = spdlog::level::warn;
          break;
        case 5:
          level = spdlog::level::err;
          break;
        default:
          break;
      }
    } else if (it->is_string()) {
      const std::string name = it->get<std::string>();
      if (name == "trace") level = spdlog::level::trace;
      if (name == "debug") level = spdlog::level::debug;
      if (name == "warn") level = spdlog::level::warn;
      if (name == "error") level = spdlog::level::err;
    }
  }
  // Enough for a plug-in's author to follow what it does, too little to fill the disk;
  // lines below the log's level count for nothing.
  static PageLog page_log(/*burst=*/200, /*per_second=*/50);
  // This test comes before admit, so that a burst of trace lines the log would drop anyway leaves
  // the page's allowance to lines that will be written. The page gets the same null answer either
  // way.
  if (!spdlog::should_log(level)) {
    answer(reply, nullptr);
    return;
  }
  // The static page_log is shared by all calls, so the limit holds for the page's logging as a
  // whole and not per message. What is written is the lines admit returns, not the message itself.
  for (const std::string& line : page_log.admit(message, PageLog::Clock::now())) {
    // The line is passed as an argument and never as the format, so braces in a page's text are
    // written as they stand.
    spdlog::log(level, "[webview] {}", line);
  }
  answer(reply, nullptr);
}

void os_type(ShellCore&, const ipc::Json&, app::Resolver& reply) { answer(reply, "linux"); }
void os_platform(ShellCore&, const ipc::Json&, app::Resolver& reply) { answer(reply, "linux"); }
void os_family(ShellCore&, const ipc::Json&, app::Resolver& reply) { answer(reply, "unix"); }
void os_exe_extension(ShellCore&, const ipc::Json&, app::Resolver& reply) { answer(reply, ""); }

void os_arch(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  utsname u{};
  // Gives the kernel's machine name, such as "x86_64", and "unknown" when uname fails, so the page
  // gets a text in both cases.
  answer(reply, ::uname(&u) == 0 ? std::string(u.machine) : std::string("unknown"));
}

void os_version(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  // The distribution's version ("12"), else the kernel release.
  if (auto text = read_file_text(core.fs, "/etc/os-release")) {
    // Searching with the leading newline finds the key only at the start of a line, not inside
    // another key's name. The first line has no newline before it, which is why starts_with is
    // tested as well.
    size_t pos = text->find("\nVERSION_ID=");
    if (pos != std::string::npos || text->starts_with("VERSION_ID=")) {
      // Moves pos onto the "V" of the key: past the newline when the search matched, or to 0 when
      // the key opens the file.
      pos = pos == std::string::npos ? 0 : pos + 1;
      // "VERSION_ID=" is 11 characters long, so the value starts at pos + 11 and runs to the
      // line's end. The line VERSION_ID="12" gives "12" with its quotes, which the next step
      // strips. On a last line without a newline, find gives npos, the length becomes huge and
      // substr stops at the end of the text.
      std::string value = text->substr(pos + 11, text->find('\n', pos) - pos - 11);
      std::erase(value, '"');
      // An empty value falls through to the kernel release, as do a missing file and a missing
      // key.
      if (!value.empty()) {
        answer(reply, value);
        return;
      }
    }
  }
  utsname u{};
  answer(reply, ::uname(&u) == 0 ? std::string(u.release) : std::string("unknown"));
}

void os_locale(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  // "de_DE.UTF-8" -> "de-DE"; the C locale names no language.
  const gchar* const* names = g_get_language_names();
  // GLib lists the user's languages in order of preference and owns the strings, so the first one
  // is copied before it is edited.
  std::string name = names != nullptr && names[0] != nullptr ? names[0] : "C";
  // Cuts the encoding and the modifier: "ca_ES@valencia" becomes "ca_ES", then "ca-ES" below. With
  // neither present, find_first_of gives npos and the whole name stays.
  name = name.substr(0, name.find_first_of(".@"));
  std::replace(name.begin(), name.end(), '_', '-');
  // Tested after the cut, so that "C.UTF-8" also counts as the C locale and answers null.
  if (name == "C" || name == "POSIX" || name.empty()) {
    answer(reply, nullptr);
  } else {
    answer(reply, name);
  }
}

// Only computes a text; nothing is looked up or made on disk. With Documents at
// "/home/a/Documents", the path "x.md" gives "/home/a/Documents/x.md", and a missing or empty path
// gives the folder itself without a trailing slash.
void path_resolve_directory(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  auto dir = args.find("directory");
  // A missing directory is passed on as JSON null, which matches no entry in base_directory and so
  // comes back as its error.
  auto base = base_directory(core, dir != args.end() ? *dir : ipc::Json());
  if (!base) {
    reply(error_answer(base.error()));
    return;
  }
  auto sub = string_arg(args, "path");
  answer(reply, sub && !sub->empty() ? (std::filesystem::path(*base) / *sub).string() : *base);
}

// Joins the parts, then resolves "." and ".." by text alone, without following links: "/a", "../b"
// and "c.md" give "/b/c.md". The result stays relative when the parts are, unlike that of
// path_resolve.
void path_join(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  auto list = ipc::read_string_list(args.contains("paths") ? args["paths"] : ipc::Json());
  if (!list) {
    reply(error_answer(list.error()));
    return;
  }
  std::filesystem::path joined;
  for (const std::string& part : *list) joined /= part;
  answer(reply, joined.lexically_normal().string());
}

// Works on the text alone: "a/./b/../c" becomes "a/c" and "a/.." becomes ".", while an empty or
// missing path stays empty.
void path_normalize(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  const std::string path = string_arg(args, "path").value_or("");
  answer(reply,
         path.empty() ? std::string() : std::filesystem::path(path).lexically_normal().string());
}

void path_resolve(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  auto list = ipc::read_string_list(args.contains("paths") ? args["paths"] : ipc::Json());
  if (!list) {
    reply(error_answer(list.error()));
    return;
  }
  std::error_code ec;
  // The error_code form keeps a working directory that has been deleted from throwing; the join
  // then starts from an empty path.
  std::filesystem::path joined = std::filesystem::current_path(ec);
  // An absolute part replaces all that came before it, so the working directory matters only when
  // no part is absolute: "a", "/b", "c" give "/b/c".
  for (const std::string& part : *list) joined /= part;
  answer(reply, normalize_absolute(joined.string()));
}

void path_basename(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  std::string name = std::filesystem::path(string_arg(args, "path").value_or("")).filename();
  // The ending is compared as plain text, dot included: "note.md" with ".md" gives "note", with
  // "md" it gives "note.". An empty ending matches and removes nothing.
  if (auto ext = string_arg(args, "ext"); ext && name.ends_with(*ext)) {
    name.resize(name.size() - ext->size());
  }
  answer(reply, name);
}

void path_dirname(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  answer(reply,
         std::filesystem::path(string_arg(args, "path").value_or("")).parent_path().string());
}

void path_extname(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  std::string ext = std::filesystem::path(string_arg(args, "path").value_or("")).extension();
  // Only the last ending counts and it is answered without its dot: "a.tar.gz" gives "gz". A name
  // such as ".bashrc" has no extension by the library's rules and gives an empty text.
  if (ext.starts_with('.')) ext.erase(0, 1);
  answer(reply, ext);
}

void path_is_absolute(ShellCore&, const ipc::Json& args, app::Resolver& reply) {
  answer(reply, string_arg(args, "path").value_or("").starts_with('/'));
}

void window_state_filename(ShellCore&, const ipc::Json&, app::Resolver& reply) {
  answer(reply, std::string(kWindowStateFile));
}

void window_state_save(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  core.save_window_state_now();
  answer(reply, nullptr);
}

void window_state_restore(ShellCore& core, const ipc::Json&, app::Resolver& reply) {
  // Without a window there is nothing to restore, and the call still succeeds with null.
  if (core.window != nullptr) core.restore_window_state();
  answer(reply, nullptr);
}

// Built on the first call and shared by all later ones; initialisation of a function's static is
// thread-safe and the table is const afterwards. Keys have the form "plugin|command", which
// handle_plugin_call must build the same way. Several keys may share a handler, as app|version and
// app|framework_version do.
const PluginTable& plugin_table() {
  static const PluginTable table = [] {
    PluginTable t = {
        {"app|version", app_version},
        {"app|name", app_name},
        {"app|identifier", app_identifier},
        {"app|bundle_type", app_bundle_type},
        {"app|framework_version", app_version},
        {"event|emit", event_emit},
        {"event|emit_to", event_emit},
        {"log|log", log_log},
        {"os|os_type", os_type},
        {"os|platform", os_platform},
        {"os|family", os_family},
        {"os|arch", os_arch},
        {"os|exe_extension", os_exe_extension},
        {"os|version", os_version},
        {"os|locale", os_locale},
        {"path|resolve_directory", path_resolve_directory},
        {"path|join", path_join},
        {"path|normalize", path_normalize},
        {"path|resolve", path_resolve},
        {"path|basename", path_basename},
        {"path|dirname", path_dirname},
        {"path|extname", path_extname},
        {"path|is_absolute", path_is_absolute},
        {"window-state|filename", window_state_filename},
        {"window-state|save_window_state", window_state_save},
        {"window-state|restore_state", window_state_restore},
    };
    // The other plug-ins add their commands before the table becomes const. Those that use emplace
    // do not replace an entry already there, so a repeated key would keep its first handler.
    add_fs_plugin(t);
    add_desktop_plugins(t);
    add_picture_plugins(t);
    add_http_plugin(t);
    return t;
  }();
  return table;
}

}  // namespace

// A text that is present but empty comes back as a value, not as none, so callers that treat both
// alike test for empty or use value_or.
std::optional<std::string> string_arg(const ipc::Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Strict about the type: 1 and "true" count as false, so a flag takes effect only when the page
// sends a real boolean.
bool bool_arg(const ipc::Json& args, std::string_view key) {
  if (!args.is_object()) return false;
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Returns a reference, either into args or to a static empty object, so it is valid only as long
// as args is. Callers can search it without testing whether options were given.
const ipc::Json& options_of(const ipc::Json& args) {
  static const ipc::Json empty = ipc::Json::object();
  if (!args.is_object()) return empty;
  auto it = args.find("options");
  return it != args.end() && it->is_object() ? *it : empty;
}

std::expected<std::string, std::string> base_directory(const ShellCore& core,
                                                       const ipc::Json& value) {
  const ShellFolders& f = core.folders;
  const std::string& id = core.config.identifier;
  // Names with the numbers the framework's client library sends for them.
  const struct {
    int number;
    const char* name;
    std::string folder;
  } dirs[] = {
      {2, "Cache", f.cache_home},
      {3, "Config", f.config_home},
      {4, "Data", f.data_home},
      {5, "LocalData", f.data_home},
      {6, "Document", f.documents},
      {7, "Download", f.downloads},
      {8, "Picture", f.pictures},
      {12, "Temp", f.temp},
      {13, "AppConfig", core.app_data_dir},
      {14, "AppData", core.app_data_dir},
      {15, "AppLocalData", f.data_home + "/" + id},
      {16, "AppCache", f.cache_home + "/" + id},
      {17, "AppLog", f.data_home + "/" + id + "/logs"},
      {18, "Desktop", f.desktop},
      {21, "Home", f.home},
  };
  // A name must match in full and in case, and a number must be a JSON integer: 14 and "AppData"
  // both give app_data_dir, while "appdata" and 14.0 end in the error below.
  for (const auto& dir : dirs) {
    if ((value.is_number_integer() && value.get<int64_t>() == dir.number) ||
        (value.is_string() && value.get<std::string>() == dir.name)) {
      return dir.folder;
    }
  }
  return std::unexpected(fmt::format("unknown base directory {}", value.dump()));
}

std::expected<std::string, std::string> absolute_path(const ShellCore& core,
                                                      const std::string& path,
                                                      const ipc::Json* base_dir) {
  // An absolute path wins over a base directory, which is then not even examined.
  if (path.starts_with('/')) return path;
  if (base_dir == nullptr || base_dir->is_null()) {
    return std::unexpected(fmt::format("path must be absolute: {}", path));
  }
  auto base = base_directory(core, *base_dir);
  if (!base) return std::unexpected(base.error());
  // Joins without normalising, so ".." parts remain in the result and the caller must resolve or
  // check them. An empty path means the base folder itself.
  return path.empty() ? *base : *base + "/" + path;
}

void handle_plugin_call(ShellCore& core, std::string_view plugin, std::string_view command,
                        const ipc::Json& args, app::Resolver reply) {
  // The plug-in "fs" and the command "read_dir" give "fs|read_dir", the same form as the table's
  // keys.
  const std::string key = fmt::format("{}|{}", plugin, command);
  const PluginTable& table = plugin_table();
  auto it = table.find(key);
  if (it == table.end()) {
    reply(error_answer(fmt::format("Command plugin:{} is not supported by this application", key),
                       ipc::ErrorCode::kUnknownCommand));
    return;
  }
  // The handler gets a reference to this function's own reply, which is gone once this returns.
  // One that answers later, such as a file dialog, must move it out first.
  it->second(core, args, reply);
}

}  // namespace quillory::shell

// Internal to the shell: the framework plug-in commands the page may call, grouped by
// plug-in, and the argument helpers they share.
//
// Argument forms (every key camelCase, "options" optional):
//   fs|exists, read_dir, read_text_file, read_file, mkdir, remove:
//       {path, options: {baseDir, recursive}}
//   fs|write_text_file {path, data: text, options: {append, baseDir}}
//   fs|write_file      {path, data: [bytes], options: {append, createNew, baseDir}}
//   fs|rename          {oldPath, newPath, options: {oldPathBaseDir, newPathBaseDir}}
//   path|resolve_directory {directory: name or number, path}; path|join {paths: [...]}
//   dialog|open, save  {options: {title, defaultPath, directory, multiple,
//                                 filters: [{name, extensions: [...]}]}}
//   http|fetch {url, method, headers: {name: value}, body: text, responseType:
//               "text" | "binary"} -> {status, statusText, url, headers, body}
//   event|emit {event, payload}; log|log {level: 1-5 or name, message}
// Every handler answers exactly once through `reply`, possibly later and from another
// thread.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell_core.h"

namespace quillory::shell {

using PluginHandler = void (*)(ShellCore& core, const ipc::Json& args, app::Resolver& reply);
using PluginTable = std::map<std::string, PluginHandler, std::less<>>;

void add_fs_plugin(PluginTable& table);
void add_desktop_plugins(PluginTable& table);  // dialog, opener, shell, clipboard-manager
void add_picture_plugins(PluginTable& table);  // clipboard-manager|read_image, drop|take_files
void add_http_plugin(PluginTable& table);

// Notes the files of each drag over `view`, which drop|take_files hands to the page
// once they are dropped.
void watch_file_drops(WebKitWebView* view);
// One file of drop|take_files' answer.
ipc::OrderedJson dropped_file(platform::Fs& fs, const std::string& path);

// A text argument, or none when absent or not a string.
std::optional<std::string> string_arg(const ipc::Json& args, std::string_view key);
// A boolean argument; false when absent or not a boolean.
bool bool_arg(const ipc::Json& args, std::string_view key);
// args["options"] when it is an object, else an empty object.
const ipc::Json& options_of(const ipc::Json& args);

// The folder a base-directory value (a name such as "AppData" or its number) names.
[[nodiscard]] std::expected<std::string, std::string> base_directory(const ShellCore& core,
                                                                     const ipc::Json& value);

// `path` made absolute against `base_dir` (a base-directory value) when it is
// relative; fails for a relative path without one.
[[nodiscard]] std::expected<std::string, std::string> absolute_path(const ShellCore& core,
                                                                    const std::string& path,
                                                                    const ipc::Json* base_dir);

}  // namespace quillory::shell

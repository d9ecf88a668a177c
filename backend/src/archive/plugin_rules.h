// The user plug-ins of a vault: one folder per plug-in in "<vault>/.quillory/plugins",
// named by the plug-in's id and holding "manifest.json" and "main.js". This file
// holds the rules the installer and the plug-in folder commands share: the id rule,
// the manifest record and its JSON reading, version parsing and ordering, and the
// folder operations. Everything works on the host file system, inside the plugins
// folder opened down from the vault folder without following a link: a link at
// ".quillory", at "plugins", at a plug-in's folder or at a file in it is never
// followed, so nothing outside is read, written or removed through one. Nothing goes
// through a StorageProvider, so plug-ins live in the vault folder whichever backend
// serves the notes.
//
// Thread rule: plain functions without state. Failures come back as finished message
// texts that the commands hand to the front-end unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quillory::archive {

inline constexpr char kPluginIdPattern[] = "[a-z0-9][a-z0-9_-]{0,63}";

// 1 to 64 bytes of a-z, 0-9, "_" and "-", starting with a letter or a digit.
bool is_valid_plugin_id(std::string_view id);

// The folder that keeps the local HTML publisher's settings passes the id rule but is
// no plug-in: installing over it or uninstalling it would lose those settings.
// Fails with "plugin id '{}' is reserved for the local HTML publisher's settings".
[[nodiscard]] std::expected<void, std::string> refuse_reserved_plugin_id(std::string_view id);

// "<vault>/.quillory/plugins".
std::string plugins_root(std::string_view vault_path);

// The folder of plug-in `id`, whether or not it exists. Fails with
// "invalid plugin id '{}'" or "vault path is not a directory: {}", in that order.
[[nodiscard]] std::expected<std::string, std::string> plugin_dir(platform::Fs& fs,
                                                                 std::string_view vault_path,
                                                                 std::string_view id);

// The plugins root of the vault, opened down from the vault folder without following
// a link; with `create`, ".quillory" and "plugins" are made when missing. Fails with
// the system's error (ELOOP or ENOTDIR for a link on the way). The handle is the
// caller's to close.
[[nodiscard]] platform::FsResult<platform::OpenDir> open_plugins_root(platform::Fs& fs,
                                                                      std::string_view vault_path,
                                                                      bool create);

// Removes the entry `name` of `dir` with everything below it; a link there is removed
// itself, never its target. Nothing there is success; a plain file fails. Whatever was
// removed before a failure stays removed. Fails with the system's error text.
[[nodiscard]] std::expected<void, std::string> remove_tree(platform::Fs& fs,
                                                           const platform::OpenDir& dir,
                                                           std::string_view name);

// remove_tree with the message "failed to clear existing plugin dir: {}".
[[nodiscard]] std::expected<void, std::string> clear_plugin_dir(platform::Fs& fs,
                                                                const platform::OpenDir& dir,
                                                                std::string_view name);

// `text` without its leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

struct PluginVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  auto operator<=>(const PluginVersion&) const = default;
};

// "1.2.3-beta" -> 1.2.3, "2" -> 2.0.0, "1.x" -> 1.0.0; none when the major part is
// not a plain decimal number that fits 32 bits.
std::optional<PluginVersion> parse_plugin_version(std::string_view text);

struct PluginManifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> min_app_version;
  std::optional<std::string> description;
  std::optional<std::string> author;
};

// Reads "manifest.json": one JSON object (unknown keys skipped, a repeated key
// refused) or an array of three to six values in field order, read as every JSON file
// of the application is (ipc/record_text.h). Messages end with
// " at line {} column {}".
[[nodiscard]] std::expected<PluginManifest, std::string> read_plugin_manifest_json(
    std::string_view text);

}  // namespace quillory::archive

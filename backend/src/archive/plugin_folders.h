// The plug-in folder commands' bodies: list the installed plug-ins of a vault, read
// one file at the root of a plug-in folder, remove a plug-in folder. All of it stays
// inside "<vault>/.quillory/plugins" and works on the host file system by path.
//
// Thread rule: blocking file work; no shared state, no lock.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace quillory::archive {

// The ids of the folders in the plugins root, in enumeration order. No plugins root
// gives an empty list.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_plugin_ids(
    platform::Fs& fs, const std::string& vault_path);

// The whole UTF-8 text of `file_name` (a bare name, no folders) in the plug-in's folder.
[[nodiscard]] std::expected<std::string, std::string> read_plugin_file(
    platform::Fs& fs, const std::string& vault_path, const std::string& plugin_id,
    const std::string& file_name);

// Removes the plug-in's folder with everything in it; a plug-in that is not installed
// is success.
[[nodiscard]] std::expected<void, std::string> uninstall_plugin(platform::Fs& fs,
                                                                const std::string& vault_path,
                                                                const std::string& plugin_id);

}  // namespace quillory::archive

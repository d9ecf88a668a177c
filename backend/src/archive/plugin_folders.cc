#include "archive/plugin_folders.h"

#include <fmt/format.h>

#include "archive/plugin_rules.h"
#include "platform/fs.h"
#include "platform/utf8.h"

namespace quillory::archive {

std::expected<std::vector<std::string>, std::string> list_plugin_ids(
    platform::Fs& fs, const std::string& vault_path) {
  if (!is_existing_dir(fs, vault_path)) {
    return std::unexpected("vault path is not a directory: " + vault_path);
  }
  const std::string root = plugins_root(vault_path);
  if (!is_existing_dir(fs, root)) return std::vector<std::string>();
  auto entries = fs.list_dir(root);
  if (!entries) return std::unexpected("failed to read plugins dir: " + entries.error().message());
  std::vector<std::string> ids;
  for (const platform::DirEntry& e : *entries) {
    if (!platform::is_valid_utf8(e.name) || !is_valid_plugin_id(e.name)) continue;
    const bool is_dir =
        e.type == platform::FileType::kDirectory ||
        ((e.type == platform::FileType::kSymlink || e.type == platform::FileType::kUnknown) &&
         is_existing_dir(fs, platform::join_path(root, e.name)));
    if (is_dir) ids.push_back(e.name);
  }
  return ids;
}

std::expected<std::string, std::string> read_plugin_file(platform::Fs& fs,
                                                         const std::string& vault_path,
                                                         const std::string& plugin_id,
                                                         const std::string& file_name) {
  // A bare name cannot leave the plug-in's folder: no separator, no "." or "..".
  if (file_name.empty() || file_name.find_first_of("/\\") != std::string::npos ||
      file_name == "." || file_name == "..") {
    return std::unexpected(fmt::format("invalid plugin file name: '{}'", file_name));
  }
  auto dir = plugin_dir(fs, vault_path, plugin_id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string path = platform::join_path(*dir, file_name);
  auto text = fs.read_file(path);
  if (!text)
    return std::unexpected(fmt::format("failed to read {}: {}", path, text.error().message()));
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(
        fmt::format("failed to read {}: stream did not contain valid UTF-8", path));
  }
  return std::move(*text);
}

std::expected<void, std::string> uninstall_plugin(platform::Fs& fs, const std::string& vault_path,
                                                  const std::string& plugin_id) {
  if (auto reserved = refuse_reserved_plugin_id(plugin_id); !reserved) return reserved;
  // A valid id holds no separator, so the folder is always inside the plugins root.
  auto dir = plugin_dir(fs, vault_path, plugin_id);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto r = remove_tree(fs, *dir); !r) {
    return std::unexpected(fmt::format("failed to remove {}: {}", *dir, r.error()));
  }
  return {};
}

}  // namespace quillory::archive

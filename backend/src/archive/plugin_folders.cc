#include "archive/plugin_folders.h"

#include <fmt/format.h>

#include "archive/plugin_rules.h"
#include "platform/fs.h"
#include "platform/utf8.h"

namespace quillory::archive {

std::expected<std::vector<std::string>, std::string> list_plugin_ids(
    platform::Fs& fs, const std::string& vault_path) {
  if (!fs.is_dir(vault_path)) {
    return std::unexpected("vault path is not a directory: " + vault_path);
  }
  // No plugins folder, or one that is a link: no plug-ins.
  auto root = open_plugins_root(fs, vault_path, false);
  if (!root) return std::vector<std::string>();
  platform::DirCloser closer(fs, root->handle);
  auto entries = fs.list_dir_at(root->handle);
  if (!entries) return std::unexpected("failed to read plugins dir: " + entries.error().message());
  std::vector<std::string> ids;
  for (const platform::DirEntry& e : *entries) {
    if (!platform::is_valid_utf8(e.name) || !is_valid_plugin_id(e.name)) continue;
    // The publisher keeps its settings beside the plug-ins; that folder is no plug-in.
    if (!refuse_reserved_plugin_id(e.name)) continue;
    // A plug-in is a folder of its own: a link in its place leads somewhere else.
    bool is_dir = e.type == platform::FileType::kDirectory;
    if (e.type == platform::FileType::kUnknown) {
      auto st = fs.lstat_at(root->handle, e.name);
      is_dir = st && st->type == platform::FileType::kDirectory;
    }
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
  const auto failed = [&](const platform::FsError& e) {
    return std::unexpected(fmt::format("failed to read {}: {}", path, e.message()));
  };
  auto root = open_plugins_root(fs, vault_path, false);
  if (!root) return failed(root.error());
  platform::DirCloser root_closer(fs, root->handle);
  auto folder = fs.open_dir_at(root->handle, plugin_id);
  if (!folder) return failed(folder.error());
  platform::DirCloser folder_closer(fs, *folder);
  auto text = fs.read_file_at(platform::OpenDir{*folder, *dir}, file_name);
  if (!text) return failed(text.error());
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
  auto root = open_plugins_root(fs, vault_path, false);
  if (!root) {
    // Nothing installed; a link in the way leads to what is not ours to remove.
    if (root.error().code == ENOENT) return {};
    return std::unexpected(fmt::format("failed to remove {}: {}", *dir, root.error().message()));
  }
  platform::DirCloser closer(fs, root->handle);
  if (auto r = remove_tree(fs, *root, plugin_id); !r) {
    return std::unexpected(fmt::format("failed to remove {}: {}", *dir, r.error()));
  }
  return {};
}

}  // namespace quillory::archive

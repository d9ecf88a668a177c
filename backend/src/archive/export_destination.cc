/*
 * Decides whether an export may write its archive at a given path, and answers with the message to
 * show when it may not. Both the path as named and the path behind its links are compared with the
 * resolved protected folders, and one match refuses. Those refusals come first and no flag in the
 * rules lifts them. After that a new file inside the vault is accepted at once, while a place
 * outside depends on what the caller says the user agreed to.
 */
#include "archive/export_destination.h"

#include <fmt/format.h>

#include "platform/app_folders.h"

namespace quillory::archive {
namespace {

// `path` made absolute against the working folder, as the file calls will take it.
std::string absolute(platform::Fs& fs, std::string_view path) {
  // If the working folder cannot be resolved, a relative path is taken from "/", so the result is
  // absolute either way.
  if (path.starts_with('/')) return std::string(path);
  auto here = fs.canonical(".");
  return platform::join_path(here ? *here : std::string("/"), path);
}

}  // namespace

std::optional<std::string> export_destination_problem(platform::Fs& fs, std::string_view vault_root,
                                                      std::string_view src_path,
                                                      std::string_view dest_zip_path,
                                                      const DestinationRules& rules) {
  std::string dest = absolute(fs, dest_zip_path);
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  // The rename replaces the name itself (a link there is replaced, not its target),
  // but a check of the target too costs nothing and refuses the surprising case.
  const size_t slash = dest.rfind('/');
  // For "/a.zip" the last slash is at 0 and the cut would be empty, so the folder is given as "/".
  const std::string folder = platform::resolve_path(fs, slash == 0 ? "/" : dest.substr(0, slash));
  const std::string places[] = {platform::join_path(folder, dest.substr(slash + 1)),
                                platform::resolve_path(fs, dest)};

  // A backend that names no folder has no files on the host to protect.
  const std::string vault =
      vault_root.empty() ? std::string() : platform::resolve_path(fs, absolute(fs, vault_root));
  // Resolved a second time because the hidden folder may itself be a link out of the vault.
  const std::string hidden =
      vault.empty() ? std::string() : platform::resolve_path(fs, platform::vault_hidden_dir(vault));
  const std::string source = platform::resolve_path(fs, absolute(fs, src_path));
  for (const std::string& place : places) {
    if (platform::is_within(hidden, place)) {
      return fmt::format("destination is inside the vault's own folder {}: {}", hidden,
                         dest_zip_path);
    }
    if (platform::is_within(source, place)) {
      return fmt::format("destination is inside what is being exported ({}): {}", source,
                         dest_zip_path);
    }
    for (const std::string& own : rules.app_dirs) {
      const std::string real_own = platform::resolve_path(fs, own);
      if (platform::is_within(real_own, place)) {
        return fmt::format("destination is inside the application's own folder {}: {}", real_own,
                           dest_zip_path);
      }
    }
  }
  // lstat looks at the name itself: a link counts as existing even when its target is gone, and a
  // link to a folder is not taken for a folder.
  const auto existing = fs.lstat(dest);
  if (existing && existing->type == platform::FileType::kDirectory) {
    return fmt::format("destination is a folder, not a file name: {}", dest_zip_path);
  }
  // One of the two readings is enough, so a link outside the vault that leads to a note is judged
  // by the vault's stricter rule.
  const bool inside_vault =
      platform::is_within(vault, places[0]) || platform::is_within(vault, places[1]);
  if (inside_vault) {
    if (existing) {
      return fmt::format("destination is a file of the vault, which an archive never replaces: {}",
                         dest_zip_path);
    }
    // A new name inside the vault needs neither outside_allowed nor replace_confirmed.
    return std::nullopt;
  }
  if (!rules.outside_allowed) {
    return fmt::format("destination outside the vault was not chosen in the save dialog: {}",
                       dest_zip_path);
  }
  if (existing && !rules.replace_confirmed) {
    return fmt::format(
        "destination already exists, and only the save dialog's question may replace it: {}",
        dest_zip_path);
  }
  return std::nullopt;
}

}  // namespace quillory::archive

/*
 * Keeps a list of permitted paths, each stored both as normalised text and with its links
 * resolved, and answers lookups against it. A lookup has to match in both forms, so a path whose
 * links have changed since is refused. Links are resolved before the mutex is taken, which then
 * covers only the list.
 */
#include "app/file_grants.h"

#include <algorithm>

#include "platform/app_folders.h"
#include "storage/fs_path.h"

namespace quillory::app {
namespace {

// A NUL inside the path would end it early in a system call, which would then reach another file
// than the one checked.
bool usable(std::string_view path) {
  return path.starts_with('/') && path.find('\0') == std::string_view::npos;
}

}  // namespace

void FileGrants::grant(std::string_view path, Use use) {
  if (!usable(path)) return;
  Grant grant{storage::normalize_path(path), platform::resolve_path(fs_, path), use, false};
  std::lock_guard lock(mutex_);
  grants_.push_back(std::move(grant));
}

void FileGrants::grant_place(std::string_view path) {
  if (!usable(path)) return;
  Grant grant{storage::normalize_path(path), platform::resolve_path(fs_, path), Use::kOpen, true};
  std::lock_guard lock(mutex_);
  grants_.push_back(std::move(grant));
}

std::optional<std::string> FileGrants::granted_place(std::string_view path, Use use) const {
  if (!usable(path)) return std::nullopt;
  const std::string written = storage::normalize_path(path);
  std::string resolved = platform::resolve_path(fs_, path);
  std::lock_guard lock(mutex_);
  const bool any = std::any_of(grants_.begin(), grants_.end(), [&](const Grant& g) {
    if (g.tree) {
      // With /out as a place, /out/a.zip passes for every use, unless it is a link to somewhere
      // outside /out.
      return platform::is_within(g.written, written) && platform::is_within(g.resolved, resolved);
    }
    return g.use == use && g.written == written && g.resolved == resolved;
  });
  if (!any) return std::nullopt;
  return resolved;
}

bool FileGrants::reachable(std::string_view path, Use use, std::string_view vault_root) const {
  if (!usable(path) || !vault_root.starts_with('/')) return false;
  const std::string real = platform::resolve_path(fs_, path);
  const std::string vault = platform::resolve_path(fs_, vault_root);
  // Resolved too, since the hidden folder may itself be a link.
  const std::string hidden = platform::resolve_path(fs_, platform::vault_hidden_dir(vault));
  if (platform::is_within(vault, real) && !platform::is_within(hidden, real)) return true;
  return granted(path, use);
}

}  // namespace quillory::app

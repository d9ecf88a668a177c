#include "publish/site_folder.h"

#include <fmt/format.h>

#include <cerrno>

namespace quillory::publish {
namespace {

// The failure of opening the folder at `error.path` on the way down, for the user.
PublishError describe(platform::Fs& fs, const platform::FsError& error) {
  if (error.code == ENOTDIR || error.code == ELOOP) {
    // The handle call says only that the name is no folder; the message says whether
    // it is a link. What is there is only looked at, never used. A folder there now
    // was something else a moment ago, when the call did not follow it: a link
    // swapped in and out again, refused as the link it was.
    auto st = fs.lstat(error.path);
    if (st &&
        (st->type == platform::FileType::kSymlink || st->type == platform::FileType::kDirectory)) {
      return link_refusal(error.path);
    }
  }
  return PublishError::io(fmt::format("{}: {}", error.path, error.message()));
}

}  // namespace

std::pair<std::string_view, std::string_view> split_rel(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

PublishError link_refusal(std::string_view path) {
  return PublishError::schema(
      fmt::format("{} is a symbolic link; the publisher never writes through links", path));
}

Expected<SiteFolder> SiteFolder::open(platform::Fs& fs, std::string shown, std::string_view place) {
  if (!place.starts_with('/')) {
    return std::unexpected(PublishError::schema("destination must be an absolute path"));
  }
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  auto dir = fs.open_dir_below("/", place, true);
  if (!dir) return std::unexpected(describe(fs, dir.error()));
  return SiteFolder(fs, platform::OpenDir{dir->handle, std::move(shown)});
}

SiteFolder::SiteFolder(SiteFolder&& other) noexcept
    : fs_(other.fs_), root_(std::move(other.root_)), kept_(std::move(other.kept_)) {
  other.root_.handle = platform::FileHandle{};
}

SiteFolder::~SiteFolder() {
  if (kept_) {
    for (const auto& [name, dir] : kept_->dirs) (void)fs_->close(dir.handle);
  }
  if (root_.handle.id >= 0) (void)fs_->close(root_.handle);
}

std::string SiteFolder::path_of(std::string_view rel) const {
  return rel.empty() ? root_.path : platform::join_path(root_.path, rel);
}

platform::FsResult<platform::HeldDir> SiteFolder::open_below(std::string_view rel,
                                                             bool create) const {
  if (rel.empty()) return platform::HeldDir(*fs_, root_, false);
  const size_t slash = rel.find('/');
  // Kept folders stay open as long as this object, so their handles outlive the lock.
  platform::OpenDir from = root_;
  std::string_view rest = rel;
  {
    std::lock_guard lock(kept_->mutex);
    if (auto it = kept_->dirs.find(rel.substr(0, slash)); it != kept_->dirs.end()) {
      if (slash == std::string_view::npos) return platform::HeldDir(*fs_, it->second, false);
      from = it->second;
      rest = rel.substr(slash + 1);
    }
  }
  auto below = fs_->open_dir_below(from, rest, create);
  if (!below) return std::unexpected(std::move(below.error()));
  return platform::HeldDir(*fs_, std::move(*below), true);
}

Expected<platform::HeldDir> SiteFolder::dir(std::string_view rel, bool create) const {
  auto dir = open_below(rel, create);
  if (!dir) return std::unexpected(describe(*fs_, dir.error()));
  return std::move(*dir);
}

Expected<platform::HeldDir> SiteFolder::kept_dir(std::string_view name, bool create) const {
  std::lock_guard lock(kept_->mutex);
  if (auto it = kept_->dirs.find(name); it != kept_->dirs.end()) {
    return platform::HeldDir(*fs_, it->second, false);
  }
  auto opened = fs_->open_dir_below(root_, name, create);
  if (!opened) return std::unexpected(describe(*fs_, opened.error()));
  const auto it = kept_->dirs.emplace(std::string(name), std::move(*opened)).first;
  return platform::HeldDir(*fs_, it->second, false);
}

Expected<void> SiteFolder::write(std::string_view rel, std::string_view bytes) const {
  const auto [folder, name] = split_rel(rel);
  auto dir = this->dir(folder, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto written = fs_->write_atomic_at(**dir, name, bytes); !written) {
    return std::unexpected(PublishError::from_fs(written.error()));
  }
  return {};
}

Expected<std::optional<platform::HeldDir>> SiteFolder::existing_dir(std::string_view rel) const {
  auto dir = open_below(rel, false);
  if (dir) return std::optional<platform::HeldDir>(std::move(*dir));
  if (dir.error().code == ENOENT) return std::optional<platform::HeldDir>();
  return std::unexpected(describe(*fs_, dir.error()));
}

}  // namespace quillory::publish

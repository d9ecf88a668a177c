#include "publish/files.h"

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "platform/app_folders.h"

namespace quillory::publish {
namespace {

std::vector<std::string_view> components(std::string_view relative) {
  std::vector<std::string_view> out;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    std::string_view part = relative.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return out;
}

PublishError link_refused(std::string_view path) {
  return PublishError::io(fmt::format("refusing to write through the symbolic link {}", path));
}

}  // namespace

Expected<void> write_file_atomic(platform::Fs& fs, std::string_view path, std::string_view bytes) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos && slash > 0) {
    if (auto made = fs.create_dirs(path.substr(0, slash)); !made) {
      return std::unexpected(PublishError::from_fs(made.error()));
    }
  }
  if (auto written = fs.write_atomic(path, bytes); !written) {
    return std::unexpected(PublishError::from_fs(written.error()));
  }
  return {};
}

Expected<std::string> make_dirs_below(platform::Fs& fs, std::string_view base,
                                      std::string_view relative) {
  if (auto made = fs.create_dirs(base); !made) {
    return std::unexpected(PublishError::from_fs(made.error()));
  }
  std::string path(base);
  for (std::string_view part : components(relative)) {
    path = platform::join_path(path, part);
    auto created = fs.create_dir(path);
    if (created) continue;
    if (created.error().code != EEXIST)
      return std::unexpected(PublishError::from_fs(created.error()));
    auto st = fs.lstat(path);
    if (!st) return std::unexpected(PublishError::from_fs(st.error()));
    if (st->type == platform::FileType::kSymlink) return std::unexpected(link_refused(path));
    if (st->type != platform::FileType::kDirectory) {
      return std::unexpected(PublishError::from_fs(platform::FsError{ENOTDIR, path}));
    }
  }
  return path;
}

Expected<void> refuse_links_below(platform::Fs& fs, std::string_view base,
                                  std::string_view relative) {
  std::string path(base);
  for (std::string_view part : components(relative)) {
    path = platform::join_path(path, part);
    auto st = fs.lstat(path);
    if (!st) return {};  // nothing below a missing entry exists either
    if (st->type == platform::FileType::kSymlink) return std::unexpected(link_refused(path));
  }
  return {};
}

}  // namespace quillory::publish

#include "publish/publishers/published_files.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/publishers/site_index.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kRecordFile = "published-files.txt";
constexpr std::string_view kHeader = "quillory-published-files 1";

std::string record_path(std::string_view dest) {
  return platform::join_path(platform::join_path(dest, kSiteDataDir), kRecordFile);
}

// A path relative to the destination that stays inside it: segments that are not
// empty, "." or "..", no control characters; a folder ends in "/".
bool is_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.back() == '/') rel.remove_suffix(1);
  while (true) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    if (slash == std::string_view::npos) return true;
    rel.remove_prefix(slash + 1);
  }
}

PublishError foreign(std::string_view path) {
  return PublishError::schema(fmt::format(
      "{} is not something the publisher wrote; it is left as it is. Move it away or choose "
      "another destination",
      path));
}

PublishError linked(std::string_view path) {
  return PublishError::schema(
      fmt::format("{} is a symbolic link; the publisher never writes through links", path));
}

}  // namespace

Expected<PublishedFiles> PublishedFiles::load(platform::Fs& fs, std::string_view dest) {
  PublishedFiles record;
  const std::string path = record_path(dest);
  auto text = fs.read_file_no_link(path);
  if (!text) {
    if (text.error().code == ENOENT) return record;
    return std::unexpected(PublishError::io(fmt::format(
        "cannot read the record of published files {}: {}", path, text.error().message())));
  }
  std::string_view rest = *text;
  bool header = true;
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    const bool ok = header ? line == kHeader : is_relative_path(line);
    if (!ok) {
      return std::unexpected(PublishError::io(fmt::format(
          "the record of published files {} is damaged (line {}); the publisher cannot tell "
          "its files from others",
          path, number)));
    }
    if (!header) record.paths_.emplace(line);
    header = false;
  }
  return record;
}

void PublishedFiles::add(std::string rel) {
  if (paths_.insert(std::move(rel)).second) changed_ = true;
}

void PublishedFiles::remove(std::string_view rel) {
  const auto it = paths_.find(rel);
  if (it == paths_.end()) return;
  paths_.erase(it);
  changed_ = true;
}

std::vector<std::string> PublishedFiles::with_prefix(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto it = paths_.lower_bound(prefix); it != paths_.end() && it->starts_with(prefix); ++it) {
    out.push_back(*it);
  }
  return out;
}

Expected<void> PublishedFiles::check_writable(platform::Fs& fs, std::string_view dest,
                                              std::string_view rel) const {
  const bool folder = rel.ends_with('/');
  const std::string path = platform::join_path(dest, folder ? rel.substr(0, rel.size() - 1) : rel);
  auto st = fs.lstat(path);
  if (!st) {
    if (st.error().code == ENOENT) return {};
    return std::unexpected(PublishError::from_fs(st.error()));
  }
  if (st->type == platform::FileType::kSymlink) return std::unexpected(linked(path));
  const platform::FileType wanted =
      folder ? platform::FileType::kDirectory : platform::FileType::kRegular;
  if (st->type != wanted || !contains(rel)) return std::unexpected(foreign(path));
  if (!folder) return {};
  auto entries = fs.list_dir(path);
  if (!entries) return std::unexpected(PublishError::from_fs(entries.error()));
  for (const platform::DirEntry& e : *entries) {
    const std::string inner = std::string(rel) + e.name;
    auto inner_st = fs.lstat(platform::join_path(path, e.name));
    if (!inner_st) return std::unexpected(PublishError::from_fs(inner_st.error()));
    if (inner_st->type != platform::FileType::kRegular || !contains(inner)) {
      return std::unexpected(foreign(platform::join_path(path, e.name)));
    }
  }
  return {};
}

Expected<void> PublishedFiles::save(platform::Fs& fs, std::string_view dest) {
  if (!changed_) return {};
  std::string text(kHeader);
  text += '\n';
  for (const std::string& rel : paths_) {
    text += rel;
    text += '\n';
  }
  QUILLORY_PUBLISH_TRY(make_dirs_below(fs, dest, kSiteDataDir));
  QUILLORY_PUBLISH_TRY(write_file_atomic(fs, record_path(dest), text));
  changed_ = false;
  return {};
}

}  // namespace quillory::publish

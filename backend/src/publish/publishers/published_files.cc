/*
 * Keeps the set of paths the publisher may replace and decides from it whether a path can be
 * written. A run loads the set from a text file, asks check_writable about its targets, adds and
 * removes paths, and saves the set if it changed. Loading is strict, since a wrong line could pass
 * off a user's file as the publisher's.
 */
#include "publish/publishers/published_files.h"

#include <fmt/format.h>

#include <cerrno>

#include "platform/app_folders.h"
#include "publish/publishers/site_index.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kRecordFile = "published-files.txt";
constexpr std::string_view kHeader = "quillory-published-files 1";

// A path relative to the destination that stays inside it: segments that are not
// empty, "." or "..", no control characters; a folder ends in "/".
bool is_relative_path(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  // Only one closing slash is dropped: "tags/" passes as "tags", while "tags//" still ends in an
  // empty segment and is refused, as is "a/../b".
  if (rel.back() == '/') rel.remove_suffix(1);
  while (true) {
    const size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
      // The cast matters where char is signed: bytes of UTF-8 text above 0x7f would be negative
      // there and be taken for control characters.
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

}  // namespace

Expected<PublishedFiles> PublishedFiles::load(const SiteFolder& site) {
  PublishedFiles record;
  const std::string path = site.path_of(fmt::format("{}/{}", kSiteDataDir, kRecordFile));
  auto dir = site.existing_dir(kSiteDataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!*dir) return record;
  auto text = site.fs().read_file_at(***dir, kRecordFile);
  if (!text) {
    // Only a missing file means an empty record. Taking any other error for empty would make all
    // published files look foreign.
    if (text.error().code == ENOENT) return record;
    return std::unexpected(PublishError::io(fmt::format(
        "cannot read the record of published files {}: {}", path, text.error().message())));
  }
  std::string_view rest = *text;
  bool header = true;
  // `number` counts from 1 for the message. An empty file never enters the loop and gives an empty
  // record; a blank line or one ending in "\r" counts as damage.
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
    // Put straight into the set rather than through add(), so that loading does not mark the
    // record as changed.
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
  // The set is sorted, so paths sharing a prefix stand together. For "tags/" in {"tab/",
  // "tags/a.html", "tea/"} the walk starts at "tags/a.html" and stops at "tea/".
  for (auto it = paths_.lower_bound(prefix); it != paths_.end() && it->starts_with(prefix); ++it) {
    out.push_back(*it);
  }
  return out;
}

Expected<void> PublishedFiles::check_writable(platform::Fs& fs, const platform::OpenDir& dir,
                                              std::string_view rel) const {
  const bool folder = rel.ends_with('/');
  const std::string_view name = split_rel(folder ? rel.substr(0, rel.size() - 1) : rel).second;
  const std::string path = platform::join_path(dir.path, name);
  // lstat looks at the entry itself, so a link is seen as a link and not as its target.
  auto st = fs.lstat_at(dir.handle, name);
  if (!st) {
    if (st.error().code == ENOENT) return {};
    return std::unexpected(PublishError::from_fs(st.error()));
  }
  if (st->type == platform::FileType::kSymlink) return std::unexpected(link_refusal(path));
  const platform::FileType wanted =
      folder ? platform::FileType::kDirectory : platform::FileType::kRegular;
  // Being recorded is not enough: a recorded folder that is now a plain file is refused too.
  if (st->type != wanted || !contains(rel)) return std::unexpected(foreign(path));
  if (!folder) return {};
  auto inner_dir = fs.open_dir_below(dir, name, false);
  if (!inner_dir) return std::unexpected(PublishError::from_fs(inner_dir.error()));
  const platform::HeldDir held(fs, std::move(*inner_dir), true);
  auto entries = fs.list_dir_at(held->handle);
  if (!entries) return std::unexpected(PublishError::from_fs(entries.error()));
  // One unlisted file, link or subfolder is enough to refuse the whole folder, since replacing it
  // would take that entry along. For "tea/" an entry "index.html" is looked up as
  // "tea/index.html".
  for (const platform::DirEntry& e : *entries) {
    auto inner_st = fs.lstat_at(held->handle, e.name);
    if (!inner_st) return std::unexpected(PublishError::from_fs(inner_st.error()));
    if (inner_st->type != platform::FileType::kRegular || !contains(std::string(rel) + e.name)) {
      return std::unexpected(foreign(platform::join_path(path, e.name)));
    }
  }
  return {};
}

Expected<void> PublishedFiles::save(const SiteFolder& site) {
  if (!changed_) return {};
  std::string text(kHeader);
  text += '\n';
  for (const std::string& rel : paths_) {
    text += rel;
    text += '\n';
  }
  QUILLORY_PUBLISH_TRY(site.write(fmt::format("{}/{}", kSiteDataDir, kRecordFile), text));
  // Cleared only after a successful write, so a failed save can be tried again.
  changed_ = false;
  return {};
}

}  // namespace quillory::publish

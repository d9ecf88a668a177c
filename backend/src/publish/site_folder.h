// SiteFolder: the destination of one publishing run, opened once. It is reached one
// name at a time from the file-system root along the path the user's pick led to
// (or the default's), without following a link, so that a link put anywhere on that
// path since the pick leads nowhere. Every read, write, rename and removal of the run
// then goes through folder handles opened below it, never through a path text: a
// folder of the site that becomes a link while the run goes on is refused with a text
// naming it and left as it is, and nothing the run writes lands outside the folder.
//
// Thread rule: the handles serve calls from many threads at once, and dir and
// kept_dir may be called from any thread; the folder is closed by its owner.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/fs.h"
#include "publish/error.h"

namespace quillory::publish {

// The publisher's own folders in a destination: its records and lock, the page
// folders being built or set aside, the copies of the notes' Markdown, the tag pages.
inline constexpr std::string_view kSiteDataDir = ".quillory";
inline constexpr std::string_view kStagingDir = ".staging";
inline constexpr std::string_view kSourcesDir = ".sources";
inline constexpr std::string_view kTagsDir = "tags";

// The folder part and the last name of a relative path: "tags/a.html" gives "tags"
// and "a.html", "a.html" gives "" and "a.html".
std::pair<std::string_view, std::string_view> split_rel(std::string_view rel);

// The refusal of the entry at `path`, a symbolic link.
PublishError link_refusal(std::string_view path);

class SiteFolder {
 public:
  // Opens the folder at `place` (absolute, in normal form, its links resolved: where
  // the pick led), making the folders missing on the way. `shown` is the destination
  // as the settings name it: messages, addresses and the record of what is staged
  // name paths below it.
  [[nodiscard]] static Expected<SiteFolder> open(platform::Fs& fs, std::string shown,
                                                 std::string_view place);

  SiteFolder(SiteFolder&& other) noexcept;
  SiteFolder& operator=(SiteFolder&&) = delete;
  ~SiteFolder();

  platform::Fs& fs() const { return *fs_; }
  // The destination as shown, and the path of `rel` below it.
  const std::string& path() const { return root_.path; }
  std::string path_of(std::string_view rel) const;
  const platform::OpenDir& root() const { return root_; }

  // The folder `rel` below the destination ("" for itself, "tags", "slug"), made when
  // missing with `create`. A link or anything but a folder on the way is refused,
  // named; a missing one fails with ENOENT's text.
  [[nodiscard]] Expected<platform::HeldDir> dir(std::string_view rel, bool create) const;
  // As dir, for a folder of one name that the run uses again and again (the
  // publisher's own ones above): opened once and kept open as long as this object.
  [[nodiscard]] Expected<platform::HeldDir> kept_dir(std::string_view name, bool create) const;

  // Replaces the file `rel` with `bytes` as write_atomic_at does (flushed, then renamed
  // over it), making its folder when missing.
  [[nodiscard]] Expected<void> write(std::string_view rel, std::string_view bytes) const;

  // As dir(rel, false), but none when a folder on the way is missing.
  [[nodiscard]] Expected<std::optional<platform::HeldDir>> existing_dir(std::string_view rel) const;

 private:
  struct Kept {
    std::mutex mutex;
    std::map<std::string, platform::OpenDir, std::less<>> dirs;  // GUARDED_BY(mutex)
  };

  [[nodiscard]] platform::FsResult<platform::HeldDir> open_below(std::string_view rel,
                                                                 bool create) const;

  SiteFolder(platform::Fs& fs, platform::OpenDir root)
      : fs_(&fs), root_(std::move(root)), kept_(std::make_unique<Kept>()) {}

  platform::Fs* fs_;
  platform::OpenDir root_;
  std::unique_ptr<Kept> kept_;  // null once moved from
};

}  // namespace quillory::publish

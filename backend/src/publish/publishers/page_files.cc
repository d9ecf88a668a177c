#include "publish/publishers/page_files.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/publishers/note_body.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kStagingDir = ".staging";
constexpr std::string_view kSourcesDir = ".sources";
constexpr int kNameAttempts = 16;

// "{slug}-{secs}-{random}": unique, so two runs never build in one folder.
std::string staging_name(std::string_view slug, std::string_view what) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{}-{}-{:08x}", slug, what, unix_time_secs(), rng() & 0xffffffffu);
}

// Writes each asset into `dir`; an asset that `keep_dir` holds already at the right
// size (its name is its content's hash) is kept instead: in place when `keep_dir` is
// `dir`, else linked into `dir` under the same name, with its times.
Expected<void> write_assets(platform::Fs& fs, std::string_view dir, std::string_view keep_dir,
                            std::span<const RenderedAsset> assets) {
  for (const RenderedAsset& asset : assets) {
    const std::string name = asset.file_name();
    const std::string target = platform::join_path(dir, name);
    const std::string kept = platform::join_path(keep_dir, name);
    auto st = fs.lstat(kept);
    if (st && st->type == platform::FileType::kRegular && st->size == asset.bytes.size()) {
      if (keep_dir == dir || fs.hard_link(kept, target)) continue;
    }
    QUILLORY_PUBLISH_TRY(write_file_atomic(fs, target, asset.bytes));
  }
  return {};
}

Expected<void> write_source(platform::Fs& fs, std::string_view dest, const NoteFiles& note) {
  if (!note.source_md) return {};
  auto dir = make_dirs_below(fs, dest, kSourcesDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return write_file_atomic(fs, platform::join_path(*dir, fmt::format("{}.md", note.slug)),
                           *note.source_md);
}

// A new folder of a unique name in `parent`.
Expected<std::string> make_unique_dir(platform::Fs& fs, std::string_view parent,
                                      std::string_view slug) {
  for (int attempt = 0;; ++attempt) {
    std::string dir = platform::join_path(parent, staging_name(slug, ""));
    auto made = fs.create_dir(dir);
    if (made) return dir;
    if (made.error().code != EEXIST || attempt + 1 == kNameAttempts) {
      return std::unexpected(PublishError::from_fs(made.error()));
    }
  }
}

Expected<std::string> write_nested(platform::Fs& fs, std::string_view dest, const NoteFiles& note) {
  auto staging_root = make_dirs_below(fs, dest, kStagingDir);
  if (!staging_root) return std::unexpected(std::move(staging_root.error()));
  auto staging = make_unique_dir(fs, *staging_root, note.slug);
  if (!staging) return std::unexpected(std::move(staging.error()));
  QUILLORY_PUBLISH_TRY(
      write_file_atomic(fs, platform::join_path(*staging, "index.html"), note.page_html));
  const std::string target = platform::join_path(dest, note.slug);
  // The old page folder stays whole until the swap: its unchanged assets are linked.
  QUILLORY_PUBLISH_TRY(write_assets(fs, *staging, target, note.assets));
  std::string aside;
  if (fs.exists(target)) {
    aside = platform::join_path(*staging_root, staging_name(note.slug, "-old"));
    if (auto moved = fs.rename(target, aside, platform::RenameMode::kNoReplace); !moved) {
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
  }
  if (auto moved = fs.rename(*staging, target, platform::RenameMode::kNoReplace); !moved) {
    // Put the old page back rather than leave the slug without one.
    if (!aside.empty()) (void)fs.rename(aside, target, platform::RenameMode::kNoReplace);
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  if (auto synced = fs.sync_dir(dest); !synced) {
    return std::unexpected(PublishError::from_fs(synced.error()));
  }
  if (!aside.empty()) {
    if (auto removed = fs.remove_all(aside); !removed) {
      // The new page is in place; the old folder only takes room in ".staging".
      fmt::print(stderr, "[local_html] could not remove the replaced page folder {}: {}\n", aside,
                 removed.error().message());
    }
  }
  return target;
}

}  // namespace

std::vector<std::string> note_file_paths(const NoteFiles& note) {
  std::vector<std::string> out;
  if (note.flat_layout) {
    out.push_back(fmt::format("{}.html", note.slug));
    for (const RenderedAsset& asset : note.assets) out.push_back(asset.file_name());
  } else {
    out.push_back(fmt::format("{}/", note.slug));
    out.push_back(fmt::format("{}/index.html", note.slug));
    for (const RenderedAsset& asset : note.assets) {
      out.push_back(fmt::format("{}/{}", note.slug, asset.file_name()));
    }
  }
  if (note.source_md) out.push_back(fmt::format("{}/{}.md", kSourcesDir, note.slug));
  return out;
}

Expected<std::string> write_note_files(platform::Fs& fs, std::string_view dest,
                                       const NoteFiles& note) {
  // The slug and the extensions become names in the destination.
  QUILLORY_PUBLISH_TRY(validate_slug(note.slug));
  for (const RenderedAsset& asset : note.assets)
    QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
  std::string page;
  if (note.flat_layout) {
    page = platform::join_path(dest, fmt::format("{}.html", note.slug));
    QUILLORY_PUBLISH_TRY(write_file_atomic(fs, page, note.page_html));
    QUILLORY_PUBLISH_TRY(write_assets(fs, dest, dest, note.assets));
  } else {
    auto folder = write_nested(fs, dest, note);
    if (!folder) return std::unexpected(std::move(folder.error()));
    page = std::move(*folder);
  }
  QUILLORY_PUBLISH_TRY(write_source(fs, dest, note));
  return page;
}

}  // namespace quillory::publish

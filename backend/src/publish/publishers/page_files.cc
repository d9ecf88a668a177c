#include "publish/publishers/page_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/log.h"
#include "publish/publishers/note_body.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr int kNameAttempts = 16;

// "{slug}-{secs}-{random}": unique, so two runs never build in one folder.
std::string staging_name(std::string_view slug, std::string_view what) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{}{}-{}-{:08x}", slug, what, unix_time_secs(), rng() & 0xffffffffu);
}

// Renames where a file system cannot exchange two names in one step.
bool cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// A new file at `path` (which must not exist) holding `bytes`, flushed with `sync`.
Expected<void> write_new_file(platform::Fs& fs, const std::string& path, std::string_view bytes,
                              bool sync) {
  auto handle = fs.create_new(path, std::nullopt);
  if (!handle) return std::unexpected(PublishError::from_fs(handle.error()));
  auto step = fs.write(*handle, bytes);
  if (step && sync) step = fs.sync(*handle);
  auto closed = fs.close(*handle);
  if (step && !closed) step = std::move(closed);
  if (!step) {
    (void)fs.remove_file(path);
    return std::unexpected(PublishError::from_fs(step.error()));
  }
  return {};
}

// Stages `bytes` as a temporary sibling of `target` (whose folder exists).
Expected<void> stage_file(platform::Fs& fs, StagedNoteFiles& staged, std::string target,
                          std::string_view bytes) {
  auto temp = fs.write_temp_sibling(target, bytes, staged.durability == Durability::kEachFile);
  if (!temp) return std::unexpected(PublishError::from_fs(temp.error()));
  staged.renames.emplace_back(std::move(*temp), std::move(target));
  return {};
}

bool is_kept_asset(platform::Fs& fs, const std::string& path, const RenderedAsset& asset) {
  auto st = fs.lstat(path);
  return st && st->type == platform::FileType::kRegular && st->size == asset.bytes.size();
}

Expected<void> stage_source(platform::Fs& fs, const NoteFiles& note, StagedNoteFiles& staged) {
  if (!note.source_md) return {};
  auto dir = make_dirs_below(fs, staged.dest, kSourcesDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return stage_file(fs, staged, platform::join_path(*dir, fmt::format("{}.md", note.slug)),
                    *note.source_md);
}

// A new folder of a unique name in `parent`.
Expected<std::string> make_unique_dir(platform::Fs& fs, std::string_view parent,
                                      std::string_view slug) {
  for (int attempt = 0;; ++attempt) {
    std::string dir = platform::join_path(parent, staging_name(slug, ""));
    fs.leftovers().staged(dir);
    auto made = fs.create_dir(dir);
    if (made) return dir;
    fs.leftovers().settled(dir);
    if (made.error().code != EEXIST || attempt + 1 == kNameAttempts) {
      return std::unexpected(PublishError::from_fs(made.error()));
    }
  }
}

// The page folder built whole in D/.staging: the page and the assets, those the old
// folder holds already linked from it (they keep their times).
Expected<void> stage_nested(platform::Fs& fs, const NoteFiles& note, StagedNoteFiles& staged) {
  const bool sync = staged.durability == Durability::kEachFile;
  auto staging_root = make_dirs_below(fs, staged.dest, kStagingDir);
  if (!staging_root) return std::unexpected(std::move(staging_root.error()));
  auto staging = make_unique_dir(fs, *staging_root, note.slug);
  if (!staging) return std::unexpected(std::move(staging.error()));
  staged.staging_dir = std::move(*staging);
  QUILLORY_PUBLISH_TRY(write_new_file(fs, platform::join_path(staged.staging_dir, "index.html"),
                                      note.page_html, sync));
  for (const RenderedAsset& asset : note.assets) {
    const std::string name = asset.file_name();
    const std::string target = platform::join_path(staged.staging_dir, name);
    const std::string kept = platform::join_path(staged.page, name);
    if (is_kept_asset(fs, kept, asset) && fs.hard_link(kept, target)) continue;
    QUILLORY_PUBLISH_TRY(write_new_file(fs, target, asset.bytes, sync));
  }
  if (sync) {
    if (auto synced = fs.sync_dir(staged.staging_dir); !synced) {
      return std::unexpected(PublishError::from_fs(synced.error()));
    }
  }
  return {};
}

// The folders that the staged renames land in, each once.
std::vector<std::string> rename_folders(const StagedNoteFiles& staged) {
  std::vector<std::string> out;
  if (!staged.staging_dir.empty()) out.push_back(staged.dest);
  for (const auto& [temp, target] : staged.renames) {
    std::string dir(target.substr(0, target.rfind('/')));
    if (std::find(out.begin(), out.end(), dir) == out.end()) out.push_back(std::move(dir));
  }
  return out;
}

// Swaps the staged page folder in for the old one.
Expected<void> swap_in_folder(platform::Fs& fs, StagedNoteFiles& staged, std::string& aside) {
  if (fs.exists(staged.page)) {
    // One step: there is no moment at which the slug has no page folder.
    auto exchanged = fs.rename(staged.staging_dir, staged.page, platform::RenameMode::kExchange);
    if (exchanged) {
      aside = std::move(staged.staging_dir);
      staged.staging_dir.clear();
      return {};
    }
    if (!cannot_exchange(exchanged.error().code)) {
      return std::unexpected(PublishError::from_fs(exchanged.error()));
    }
    aside = platform::join_path(platform::join_path(staged.dest, kStagingDir),
                                staging_name(staged.slug, "-old"));
    fs.leftovers().staged(aside);
    if (auto moved = fs.rename(staged.page, aside, platform::RenameMode::kNoReplace); !moved) {
      fs.leftovers().settled(aside);
      aside.clear();
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
  }
  if (auto moved =
          fs.rename_staged(staged.staging_dir, staged.page, platform::RenameMode::kNoReplace);
      !moved) {
    // Put the old page back rather than leave the slug without one.
    if (!aside.empty())
      (void)fs.rename_staged(aside, staged.page, platform::RenameMode::kNoReplace);
    aside.clear();
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  staged.staging_dir.clear();
  return {};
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

Expected<StagedNoteFiles> stage_note_files(platform::Fs& fs, std::string_view dest,
                                           const NoteFiles& note, Durability durability) {
  // The slug and the extensions become names in the destination.
  QUILLORY_PUBLISH_TRY(validate_slug(note.slug));
  for (const RenderedAsset& asset : note.assets)
    QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
  StagedNoteFiles staged;
  staged.durability = durability;
  staged.dest = std::string(dest);
  staged.slug = std::string(note.slug);
  staged.page = platform::join_path(
      dest, note.flat_layout ? fmt::format("{}.html", note.slug) : std::string(note.slug));
  Expected<void> step = note.flat_layout ? stage_file(fs, staged, staged.page, note.page_html)
                                         : stage_nested(fs, note, staged);
  if (step) step = stage_source(fs, note, staged);
  if (!step) {
    discard_note_files(fs, staged);
    return std::unexpected(std::move(step.error()));
  }
  return staged;
}

Expected<void> stage_flat_assets(platform::Fs& fs, std::span<const RenderedAsset> assets,
                                 StagedNoteFiles& staged) {
  for (const RenderedAsset& asset : assets) {
    QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
    std::string target = platform::join_path(staged.dest, asset.file_name());
    if (is_kept_asset(fs, target, asset)) continue;
    QUILLORY_PUBLISH_TRY(stage_file(fs, staged, std::move(target), asset.bytes));
    // Assets go in first, so that the page that names them never comes before them.
    std::rotate(staged.renames.begin(), staged.renames.end() - 1, staged.renames.end());
  }
  return {};
}

Expected<void> commit_note_files(platform::Fs& fs, StagedNoteFiles& staged, std::string* replaced) {
  const std::vector<std::string> folders = rename_folders(staged);
  std::string aside;
  if (!staged.staging_dir.empty()) QUILLORY_PUBLISH_TRY(swap_in_folder(fs, staged, aside));
  while (!staged.renames.empty()) {
    const auto& [temp, target] = staged.renames.front();
    if (auto moved = fs.rename_staged(temp, target, platform::RenameMode::kReplace); !moved) {
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
    staged.renames.erase(staged.renames.begin());
  }
  if (staged.durability == Durability::kEachFile) {
    for (const std::string& folder : folders) {
      if (auto synced = fs.sync_dir(folder); !synced) {
        return std::unexpected(PublishError::from_fs(synced.error()));
      }
    }
  }
  if (aside.empty()) return {};
  if (replaced != nullptr && staged.durability == Durability::kCallerSyncs) {
    *replaced = std::move(aside);
  } else {
    remove_replaced_folder(fs, aside);
  }
  return {};
}

void discard_note_files(platform::Fs& fs, StagedNoteFiles& staged) {
  for (const auto& [temp, target] : staged.renames) (void)fs.remove_staged(temp);
  staged.renames.clear();
  if (!staged.staging_dir.empty()) (void)fs.remove_staged(staged.staging_dir);
  staged.staging_dir.clear();
}

void remove_replaced_folder(platform::Fs& fs, const std::string& folder) {
  if (auto removed = fs.remove_staged(folder); !removed) {
    // The new page is in place; the old folder only takes room in ".staging".
    publish_log()->warn("[local_html] could not remove the replaced page folder {}: {}", folder,
                        removed.error().message());
  }
}

Expected<std::string> write_note_files(platform::Fs& fs, std::string_view dest,
                                       const NoteFiles& note) {
  auto staged = stage_note_files(fs, dest, note, Durability::kEachFile);
  if (!staged) return std::unexpected(std::move(staged.error()));
  Expected<void> step =
      note.flat_layout ? stage_flat_assets(fs, note.assets, *staged) : Expected<void>();
  if (step) step = commit_note_files(fs, *staged);
  if (!step) {
    discard_note_files(fs, *staged);
    return std::unexpected(std::move(step.error()));
  }
  return std::move(staged->page);
}

}  // namespace quillory::publish

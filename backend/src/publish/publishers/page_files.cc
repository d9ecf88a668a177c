/*
 * Writes one note's files into a site folder in two phases: staging puts the bytes under temporary
 * names, and committing renames them into place. StagedNoteFiles carries the state between the
 * phases: a rename list for single files and a staging name for a nested page folder. An entry
 * leaves that state once it is committed, so discarding after a failure in either phase removes
 * only what is still staged. write_note_files runs the sequence for one note; a caller with many
 * notes can stage and commit them itself and sync in between.
 */
#include "publish/publishers/page_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/app_folders.h"
#include "publish/log.h"
#include "publish/publishers/note_body.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr int kNameAttempts = 16;

// "{slug}-{secs}-{random}": unique, so two runs never build in one folder.
std::string staging_name(std::string_view slug, std::string_view what) {
  // One generator per thread, seeded on first use, so threads need no lock to share it.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // The mask keeps the low 32 bits, which fill the eight hex digits: slug "tea" with "-old" at
  // second 1700000000 and random value 42 gives "tea-old-1700000000-0000002a".
  return fmt::format("{}{}-{}-{:08x}", slug, what, unix_time_secs(), rng() & 0xffffffffu);
}

// Renames where a file system cannot exchange two names in one step.
bool cannot_exchange(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

Expected<void> fs_step(platform::FsResult<void> done) {
  if (!done) return std::unexpected(PublishError::from_fs(done.error()));
  return {};
}

// A new file `name` in `dir` (which must not hold it) with `bytes`, flushed with `sync`.
Expected<void> write_new_file(platform::Fs& fs, const platform::OpenDir& dir, std::string_view name,
                              std::string_view bytes, bool sync) {
  auto handle = fs.create_new_at(dir.handle, name, std::nullopt);
  if (!handle) return std::unexpected(PublishError::from_fs(handle.error()));
  // The first failure wins: later steps run only while `step` holds, but the close runs in either
  // case so that the handle is not leaked. A failed close counts as a failed write.
  auto step = fs.write(*handle, bytes);
  if (step && sync) step = fs.sync(*handle);
  if (step && !sync) fs.start_write_back(*handle);
  auto closed = fs.close(*handle);
  if (step && !closed) step = std::move(closed);
  // A file that could not be finished is removed, so no partial one stays under its name.
  if (!step) {
    (void)fs.remove_at(dir.handle, name, false);
    return std::unexpected(PublishError::from_fs(step.error()));
  }
  return {};
}

// Stages `bytes` as a temporary sibling of `target` in `dir` (a folder the site keeps).
Expected<void> stage_file(platform::Fs& fs, StagedNoteFiles& staged, const platform::OpenDir& dir,
                          std::string target, std::string_view bytes) {
  auto temp = fs.write_temp_at(dir, target, bytes, staged.durability == Durability::kEachFile);
  if (!temp) return std::unexpected(PublishError::from_fs(temp.error()));
  // Recorded only once the temporary file exists. The entry keeps its own copy of `dir`, which
  // commit and discard later use to find the file.
  staged.renames.push_back({dir, std::move(*temp), std::move(target)});
  return {};
}

bool is_kept_asset(platform::Fs& fs, const platform::OpenDir& dir, const std::string& name,
                   const RenderedAsset& asset) {
  // Only type and size are compared, not the bytes. A truncated file, say 900 bytes against 1200,
  // does not match and is written again, and lstat makes a symbolic link count as not regular.
  auto st = fs.lstat_at(dir.handle, name);
  return st && st->type == platform::FileType::kRegular && st->size == asset.bytes.size();
}

Expected<void> stage_source(const SiteFolder& site, const NoteFiles& note,
                            StagedNoteFiles& staged) {
  // A note without exported source succeeds with nothing staged.
  if (!note.source_md) return {};
  auto dir = site.kept_dir(kSourcesDir, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  return stage_file(site.fs(), staged, **dir, fmt::format("{}.md", note.slug), *note.source_md);
}

// A new folder of a unique name in `parent`; answers its name.
Expected<std::string> make_unique_dir(platform::Fs& fs, const platform::OpenDir& parent,
                                      std::string_view slug) {
  for (int attempt = 0;; ++attempt) {
    std::string name = staging_name(slug, "");
    const std::string path = platform::join_path(parent.path, name);
    // The path is noted before the folder is created and settled again if creation fails, so there
    // is no moment at which the folder exists without being noted.
    fs.leftovers().staged(path);
    auto made = fs.create_dir_at(parent.handle, name);
    if (made) return name;
    fs.leftovers().settled(path);
    // Only a name collision is worth another try, with a fresh name. Attempts count from 0, so the
    // sixteenth collision (attempt 15) is returned as the error, as is any other failure at once.
    if (made.error().code != EEXIST || attempt + 1 == kNameAttempts) {
      return std::unexpected(PublishError::from_fs(made.error()));
    }
  }
}

// The page folder built whole in D/.staging: the page and the assets, those the old
// folder holds already linked from it (they keep their times).
Expected<void> stage_nested(const SiteFolder& site, const NoteFiles& note,
                            StagedNoteFiles& staged) {
  platform::Fs& fs = site.fs();
  const bool sync = staged.durability == Durability::kEachFile;
  auto staging_root = site.kept_dir(kStagingDir, true);
  if (!staging_root) return std::unexpected(std::move(staging_root.error()));
  auto name = make_unique_dir(fs, **staging_root, note.slug);
  if (!name) return std::unexpected(std::move(name.error()));
  // Stored before the next step that can fail, so that discard_note_files can find the half-built
  // folder.
  staged.staging_name = std::move(*name);
  auto opened = fs.open_dir_below(**staging_root, staged.staging_name, false);
  if (!opened) return std::unexpected(PublishError::from_fs(opened.error()));
  const platform::HeldDir dir(fs, std::move(*opened), true);
  auto old = site.existing_dir(staged.page_name);
  if (!old) return std::unexpected(std::move(old.error()));
  QUILLORY_PUBLISH_TRY(write_new_file(fs, *dir, "index.html", note.page_html, sync));
  for (const RenderedAsset& asset : note.assets) {
    const std::string asset_name = asset.file_name();
    // With no old folder `*old` is empty and the asset is written. A failed hard link is not an
    // error either: control falls through to writing a fresh copy.
    if (*old && is_kept_asset(fs, ***old, asset_name, asset) &&
        fs.hard_link_at((**old)->handle, asset_name, dir->handle, asset_name)) {
      continue;
    }
    QUILLORY_PUBLISH_TRY(write_new_file(fs, *dir, asset_name, asset.bytes, sync));
  }
  // Synced after the last file is in, and before the commit makes the folder visible under the
  // slug.
  if (sync) QUILLORY_PUBLISH_TRY(fs_step(fs.sync(dir->handle)));
  return {};
}

// Swaps the staged page folder in for the old one; `aside` receives the old folder's
// name in D/.staging.
Expected<void> swap_in_folder(const SiteFolder& site, StagedNoteFiles& staged, std::string& aside) {
  platform::Fs& fs = site.fs();
  auto staging_dir = site.kept_dir(kStagingDir, false);
  if (!staging_dir) return std::unexpected(std::move(staging_dir.error()));
  const platform::OpenDir& staging = **staging_dir;
  const platform::OpenDir& root = site.root();
  if (fs.lstat_at(root.handle, staged.page_name)) {
    // One step: there is no moment at which the slug has no page folder.
    auto exchanged = fs.rename_at(staging.handle, staged.staging_name, root.handle,
                                  staged.page_name, platform::RenameMode::kExchange);
    // After the exchange the staging name belongs to the old folder. It moves to `aside`, and the
    // staged name is cleared so that a later discard does not take the old folder for unfinished
    // work.
    if (exchanged) {
      aside = std::move(staged.staging_name);
      staged.staging_name.clear();
      return {};
    }
    // Only a file system that lacks the exchange goes on to the two-step way below; other errors
    // leave both folders where they were.
    if (!cannot_exchange(exchanged.error().code)) {
      return std::unexpected(PublishError::from_fs(exchanged.error()));
    }
    // Two-step way: the old folder gets a name of its own in the staging folder, because the new
    // one still holds the staged name there.
    aside = staging_name(staged.slug, "-old");
    const std::string aside_path = platform::join_path(staging.path, aside);
    fs.leftovers().staged(aside_path);
    if (auto moved = fs.rename_at(root.handle, staged.page_name, staging.handle, aside,
                                  platform::RenameMode::kNoReplace);
        !moved) {
      fs.leftovers().settled(aside_path);
      aside.clear();
      return std::unexpected(PublishError::from_fs(moved.error()));
    }
  }
  // Reached on a first publication or after the old folder was moved aside, so the name should be
  // free; kNoReplace makes the rename fail if something holds it after all.
  if (auto moved = fs.rename_staged_at(staging, staged.staging_name, root, staged.page_name,
                                       platform::RenameMode::kNoReplace);
      !moved) {
    // Put the old page back rather than leave the slug without one.
    if (!aside.empty()) {
      (void)fs.rename_staged_at(staging, aside, root, staged.page_name,
                                platform::RenameMode::kNoReplace);
    }
    // Nothing is reported as replaced. The staged name stays set, so the caller's discard can
    // still remove the new folder.
    aside.clear();
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  staged.staging_name.clear();
  return {};
}

}  // namespace

// Slug "tea" with one asset "x.png" gives "tea.html" and "x.png" in the flat layout, and "tea/",
// "tea/index.html" and "tea/x.png" in the nested one. An exported source adds one more path in
// either.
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

Expected<StagedNoteFiles> stage_note_files(const SiteFolder& site, const NoteFiles& note,
                                           Durability durability) {
  // The slug and the extensions become names in the destination.
  QUILLORY_PUBLISH_TRY(validate_slug(note.slug));
  for (const RenderedAsset& asset : note.assets)
    QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
  StagedNoteFiles staged;
  staged.durability = durability;
  staged.slug = std::string(note.slug);
  staged.page_name = note.flat_layout ? fmt::format("{}.html", note.slug) : staged.slug;
  staged.page = site.path_of(staged.page_name);
  Expected<void> step = note.flat_layout ? stage_file(site.fs(), staged, site.root(),
                                                      staged.page_name, note.page_html)
                                         : stage_nested(site, note, staged);
  if (step) step = stage_source(site, note, staged);
  // A failed call cleans up after itself, so its caller has nothing to discard.
  if (!step) {
    discard_note_files(site, staged);
    return std::unexpected(std::move(step.error()));
  }
  return staged;
}

// On failure the assets staged so far remain in `staged`; the caller must discard them, as
// write_note_files does.
Expected<void> stage_flat_assets(const SiteFolder& site, std::span<const RenderedAsset> assets,
                                 StagedNoteFiles& staged) {
  for (const RenderedAsset& asset : assets) {
    QUILLORY_PUBLISH_TRY(validate_asset_ext(asset.ext));
    std::string name = asset.file_name();
    if (is_kept_asset(site.fs(), site.root(), name, asset)) continue;
    // stage_file appends, and the rotation then brings the last entry to the front: page, source
    // becomes asset 1, page, source, and then asset 2, asset 1, page, source.
    QUILLORY_PUBLISH_TRY(stage_file(site.fs(), staged, site.root(), std::move(name), asset.bytes));
    // Assets go in first, so that the page that names them never comes before them.
    std::rotate(staged.renames.begin(), staged.renames.end() - 1, staged.renames.end());
  }
  return {};
}

Expected<void> commit_note_files(const SiteFolder& site, StagedNoteFiles& staged,
                                 std::string* replaced) {
  platform::Fs& fs = site.fs();
  // The folders the renames land in, each once.
  std::vector<platform::FileHandle> folders;
  const auto add_folder = [&](platform::FileHandle h) {
    if (std::find_if(folders.begin(), folders.end(),
                     [&](platform::FileHandle f) { return f.id == h.id; }) == folders.end()) {
      folders.push_back(h);
    }
  };
  // Folders are gathered before anything moves, because the swap clears the staging name and the
  // loop below empties the rename list.
  if (!staged.staging_name.empty()) add_folder(site.root().handle);
  for (const StagedNoteFiles::Rename& r : staged.renames) add_folder(r.dir.handle);
  std::string aside;
  if (!staged.staging_name.empty()) QUILLORY_PUBLISH_TRY(swap_in_folder(site, staged, aside));
  // An entry is erased only after its rename succeeded. When one fails, it and those after it stay
  // listed for the discard. `r` refers into the vector and must not be used after the erase.
  while (!staged.renames.empty()) {
    const StagedNoteFiles::Rename& r = staged.renames.front();
    QUILLORY_PUBLISH_TRY(fs_step(
        fs.rename_staged_at(r.dir, r.temp, r.dir, r.target, platform::RenameMode::kReplace)));
    staged.renames.erase(staged.renames.begin());
  }
  // The renames change folder entries, which flushing the files alone does not make durable.
  if (staged.durability == Durability::kEachFile) {
    for (platform::FileHandle folder : folders) QUILLORY_PUBLISH_TRY(fs_step(fs.sync(folder)));
  }
  if (aside.empty()) return {};
  // A caller that syncs later gets the name, so the old folder can outlive that sync. `*replaced`
  // is not written when no folder was replaced, so it should start out empty.
  if (replaced != nullptr && staged.durability == Durability::kCallerSyncs) {
    *replaced = std::move(aside);
  } else {
    remove_replaced_folder(site, aside);
  }
  return {};
}

// Removal failures are ignored. The state is cleared in the end, so a second call does nothing.
void discard_note_files(const SiteFolder& site, StagedNoteFiles& staged) {
  for (const StagedNoteFiles::Rename& r : staged.renames) {
    (void)site.fs().remove_staged_at(r.dir, r.temp);
  }
  staged.renames.clear();
  if (!staged.staging_name.empty()) {
    if (auto staging = site.kept_dir(kStagingDir, false)) {
      (void)site.fs().remove_staged_at(**staging, staged.staging_name);
    }
  }
  staged.staging_name.clear();
}

void remove_replaced_folder(const SiteFolder& site, const std::string& name) {
  std::string why;
  // `why` stays empty when the removal succeeds, and the warning below depends on that.
  if (auto staging = site.kept_dir(kStagingDir, false); !staging) {
    why = display_publish_error(staging.error());
  } else if (auto removed = site.fs().remove_staged_at(**staging, name); !removed) {
    why = removed.error().message();
  }
  // The new page is in place; the old folder only takes room in ".staging".
  if (!why.empty()) {
    publish_log()->warn("[local_html] could not remove the replaced page folder {}: {}",
                        site.path_of(platform::join_path(kStagingDir, name)), why);
  }
}

Expected<std::string> write_note_files(const SiteFolder& site, const NoteFiles& note) {
  auto staged = stage_note_files(site, note, Durability::kEachFile);
  if (!staged) return std::unexpected(std::move(staged.error()));
  Expected<void> step =
      note.flat_layout ? stage_flat_assets(site, note.assets, *staged) : Expected<void>();
  // Nested assets are already inside the staged folder, so only the flat layout stages them
  // separately before this commit.
  if (step) step = commit_note_files(site, *staged);
  if (!step) {
    discard_note_files(site, *staged);
    return std::unexpected(std::move(step.error()));
  }
  return std::move(staged->page);
}

}  // namespace quillory::publish

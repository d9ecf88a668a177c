// A note's files in the destination D, in one of two layouts:
//   flat:   D/{slug}.html, its assets directly in D (shared among notes);
//   nested: D/{slug}/index.html with its assets beside it, so the address ends in "/".
// The Markdown source, when it is exported, goes to D/.sources/{slug}.md.
//
// A nested page folder is built whole in D/.staging first and swapped in by one
// exchange of names with the old folder (which is then removed), so a reader, or a
// run killed at any moment, never meets the slug without its page or its images.
//
// Thread rule: pure planning and blocking file work; the caller holds the site lock.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "publish/error.h"
#include "publish/publishers/rendered_note.h"
#include "publish/site_folder.h"

namespace quillory::publish {

struct NoteFiles {
  std::string_view slug;
  std::string_view page_html;
  std::optional<std::string_view> source_md;  // exported when given
  std::span<const RenderedAsset> assets;
  bool flat_layout = false;
};

// The destination-relative paths the note's files take (a folder ends in "/"), for
// the record of published files and the checks before writing.
std::vector<std::string> note_file_paths(const NoteFiles& note);

// How staged files reach the disk.
enum class Durability {
  // Each file is flushed as it is written and each folder a commit renames into is
  // synced: the form for one note.
  kEachFile,
  // Nothing is flushed: the caller syncs the file system once after staging many
  // notes and once after committing them, and then removes the replaced folders.
  kCallerSyncs,
};

// A note's new files, written beside their places but not yet in them.
struct StagedNoteFiles {
  Durability durability = Durability::kEachFile;
  std::string slug;
  std::string page_name;  // the page's name in D: {slug}.html or {slug}
  std::string page;       // and its path once committed
  // A temporary file in `dir` (the destination or one of its kept folders) and the
  // name it takes there.
  struct Rename {
    platform::OpenDir dir;
    std::string temp;
    std::string target;
  };
  std::vector<Rename> renames;  // in commit order (assets, page, source)
  std::string staging_name;     // nested: the page folder built whole in D/.staging
};

// Writes the files the note needs beside their places: in the flat layout the page
// and the source as temporary siblings, in the nested layout a whole page folder in
// D/.staging (unchanged assets linked from the old folder, keeping their times).
// Flat assets are staged apart (stage_flat_assets), since notes share them. A slug or
// an asset extension that fails its rule is refused before anything is written.
[[nodiscard]] Expected<StagedNoteFiles> stage_note_files(const SiteFolder& site,
                                                         const NoteFiles& note,
                                                         Durability durability);
// Adds to `staged` the flat assets not in D already at their size (their names are
// their contents' hashes, so such a file is the same asset).
[[nodiscard]] Expected<void> stage_flat_assets(const SiteFolder& site,
                                               std::span<const RenderedAsset> assets,
                                               StagedNoteFiles& staged);
// Moves the staged files into their places, assets before the page so that a page
// never names a missing file. A nested folder is swapped in whole, exchanging names
// with the old folder, which thereby lands in D/.staging (where the file system
// cannot exchange, the old folder is moved there first and put back should the new
// one not go in). The replaced folder's name in D/.staging goes to `replaced` when
// the caller syncs, else it is removed.
[[nodiscard]] Expected<void> commit_note_files(const SiteFolder& site, StagedNoteFiles& staged,
                                               std::string* replaced = nullptr);
// Removes what is staged and was not committed.
void discard_note_files(const SiteFolder& site, StagedNoteFiles& staged);
// Removes a replaced page folder (its name in D/.staging); it only takes room there,
// so a failure is a line on standard error.
void remove_replaced_folder(const SiteFolder& site, const std::string& name);

// Writes the page, its assets and the source, each file flushed. Answers the page's
// path: D/{slug}.html, or the folder D/{slug}.
[[nodiscard]] Expected<std::string> write_note_files(const SiteFolder& site, const NoteFiles& note);

}  // namespace quillory::publish

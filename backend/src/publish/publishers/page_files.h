// A note's files in the destination D, in one of two layouts:
//   flat:   D/{slug}.html, its assets directly in D (shared among notes);
//   nested: D/{slug}/index.html with its assets beside it, so the address ends in "/".
// The Markdown source, when it is exported, goes to D/.sources/{slug}.md.
//
// A nested page folder is built whole in D/.staging first and swapped in by renames
// (the old folder moved aside, the new one moved in, the old one removed), so a
// reader never meets a folder without its page or its images.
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

// Writes the page, its assets and the source. Answers the page's path: D/{slug}.html,
// or the folder D/{slug}. Assets already there at the right size are kept (their
// names are their content). A slug or an asset extension that fails its rule is
// refused with a Schema error before anything is written.
[[nodiscard]] Expected<std::string> write_note_files(platform::Fs& fs, std::string_view dest,
                                                     const NoteFiles& note);

}  // namespace quillory::publish

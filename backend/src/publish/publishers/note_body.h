// A note's body and assets as its page needs them.
//
// Every asset is named after its content (the first eight bytes of its SHA-256 digest
// as sixteen hex digits, then "." and its extension), so unchanged images are never
// rewritten and a flat site shares one file among the notes that use it. Image
// references that name an asset by its key (Markdown images and raw img tags) are
// rewritten to "./" and that file name, which works from the page's own folder in
// both layouts.
//
// Thread rule: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "publish/error.h"
#include "publish/publishers/rendered_note.h"
#include "publish/records.h"

namespace quillory::publish {

// Renders the Markdown (wikilinks resolved through `resolver`, unresolved ones
// styled) and names the assets. Never fails.
RenderedNote render_note_body(NoteInput note, const std::map<std::string, std::string>& resolver);

// An asset extension becomes part of a file name and of page markup, so it must be 1
// to 16 ASCII letters or digits; a Schema error names it otherwise.
[[nodiscard]] Expected<void> validate_asset_ext(std::string_view ext);

}  // namespace quillory::publish

// Markdown to an HTML fragment, with wikilinks and highlighted code blocks.
//
// The fragment has no document, head or body element. Raw HTML in the Markdown is
// written through unchanged (the tag filter neutralises a few tags when the
// GitHub-flavoured set is on). Every input converts; there is no failure.
//
// Thread rule: may be called from any thread at once; the code highlighter it uses
// is built once per process on first use and shared read-only afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "markdown/md_options.h"

namespace quillory::markdown {

std::string markdown_to_html(std::string_view md, const MdToHtmlOptions& opts);

namespace internal {
// The conversion with the prepared text cut into pieces of at least `piece_bytes`
// where that keeps the result the same (SIZE_MAX: whole), parsed on up to `threads`
// threads (0: one per hardware thread). markdown_to_html chooses the size; tests
// compare the pieces with the whole.
std::string markdown_to_html_in_pieces(std::string_view md, const MdToHtmlOptions& opts,
                                       size_t piece_bytes, size_t threads);
}  // namespace internal

// The prefix of heading ids: a heading "Intro" gets the id "h-intro".
inline constexpr std::string_view kHeadingIdPrefix = "h-";

}  // namespace quillory::markdown

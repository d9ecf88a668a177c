// The reworking of a note's body HTML for its published page: the leading title
// heading goes (the page prints the title itself), "[!tip]"-style blockquotes become
// callout cards, code blocks lose the highlighter's background and gain a copy
// button, level-2 to level-4 headings get unique ids and permalinks, images load
// lazily (PNG assets with their pixel size), and the level-2 and level-3 headings
// make a table of contents.
//
// The passes work on the HTML as text, by exact matches on the forms that the
// Markdown conversion writes; they do not parse HTML. Each pass is one forward scan,
// so hostile bodies cost linear time.
//
// Thread rule: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "publish/publishers/rendered_note.h"

namespace quillory::publish {

struct EnhancedBody {
  std::string body;
  std::string toc;  // the table of contents; empty for fewer than two headings
};

EnhancedBody enhance_note_body(std::string_view body_html, std::span<const RenderedAsset> assets);

// `text` without its tags: every "<", every ">" and everything from a "<" to the next
// ">" removed; character references are not decoded.
std::string strip_html_tags(std::string_view text);

}  // namespace quillory::publish

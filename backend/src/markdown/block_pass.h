// Line-level preparation of the Markdown text before the parser sees it.
//
// It leaves out front matter, turns ">>>" fenced quotes into ordinary quoted lines,
// and keeps the parser's work linear on hostile input: a table whose rows leave so
// many cells missing that filling them would dwarf the input is ended early, and
// brackets that stay open beyond a fixed depth in one paragraph are written as
// escaped text (the parser's bracket matching walks every open bracket per link).
//
// Thread rule: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::markdown {

// Most empty cells a table may have filled in for short rows; the row that would
// pass it ends the table.
inline constexpr size_t kMaxFilledTableCells = 20000;
// Most "[" open at once in one paragraph before further ones are escaped.
inline constexpr size_t kMaxOpenBrackets = 128;

// `md` without a leading block that opens with a "---" line and ends with the next
// "---" line; `md` itself when it has none.
std::string_view without_front_matter(std::string_view md);

// `quotes`: turn ">>>" fenced blocks into quotes; `tables`: apply the table bound.
std::string prepare_blocks(std::string_view md, bool quotes, bool tables);

// Offsets in prepared Markdown where it can be cut so that each piece parses on its
// own to exactly the blocks the whole text gives there: line starts after a blank
// line, outside fenced code, whose line opens a paragraph or heading at the margin
// (a letter or "#"), so that nothing open before it can go on. At most one cut per
// `min_gap` bytes. None at all when the text holds what ties distant blocks together:
// link reference definitions and footnotes (anything with "]:" or "[^"), HTML blocks
// that may run past a blank line ("<!", "<?", "<script", "<pre", "<style",
// "<textarea" opening a line), a fence set in from the margin, whose container this
// line-by-line view cannot see, a fence in what may be an HTML block, or a carriage
// return that ends a line without a line feed.
std::vector<size_t> independent_block_starts(std::string_view prepared, size_t min_gap);

}  // namespace quillory::markdown

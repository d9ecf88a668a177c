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

}  // namespace quillory::markdown

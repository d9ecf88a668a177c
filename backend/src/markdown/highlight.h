// Code blocks as themed HTML ("base16-ocean.dark", inline styles).
//
// Languages are looked up by name or alias (case-insensitive) among the TextMate
// grammars built into the program; a block whose language is unknown is written as
// plain text in the theme's foreground colour.
//
// Thread rule: may be called from any thread; the grammar registry is built once on
// first use, and grammars are compiled once each, under its lock.
#pragma once

#include <string>
#include <string_view>

namespace quillory::markdown {

// `language`: the first word of the block's info string, empty when it has none.
// Answers <pre style="background-color:#…;"><code class="language-…">…</code></pre>
// and a line feed.
std::string highlight_code_block(std::string_view language, std::string_view code);

// True when a grammar is known for `language`.
bool has_grammar_for(std::string_view language);

}  // namespace quillory::markdown

// UTF-8 and HTML text helpers shared by the Markdown passes and the highlighter.
//
// Thread rule: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quillory::markdown {

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// ASCII letters lower-cased, ASCII digits, "-" and "_" kept, each White_Space
// character turned into "-", other ASCII dropped; characters beyond ASCII are kept
// when `keep_non_ascii`, else dropped.
std::string slugify(std::string_view text, bool keep_non_ascii);

// The one HTML escaping of the application (the highlighter's code, exported and
// published pages): "&", "<", ">", '"' and "'" become "&amp;", "&lt;", "&gt;",
// "&quot;" and "&#39;", so the text is safe as element content and inside an
// attribute quoted either way. Nothing else changes; an entity already present is
// escaped again.
void append_html_escaped(std::string& out, std::string_view text);
std::string escape_html(std::string_view text);

}  // namespace quillory::markdown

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

// Appends `text` with "&", "<", ">" and '"' written as entities.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace quillory::markdown

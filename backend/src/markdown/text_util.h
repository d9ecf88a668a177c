// UTF-8 and HTML text helpers shared by the Markdown passes and the highlighter.
//
// Thread rule: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quillory::markdown {

// The code point at `pos` and its length in bytes; a malformed sequence answers
// U+FFFD with length 1.
std::pair<char32_t, size_t> decode_utf8(std::string_view text, size_t pos);

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// `text` without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

// ASCII letters lower-cased, ASCII digits, "-" and "_" kept, each White_Space
// character turned into "-", other ASCII dropped; characters beyond ASCII are kept
// when `keep_non_ascii`, else dropped.
std::string slugify(std::string_view text, bool keep_non_ascii);

// Appends `text` with "&", "<", ">" and '"' written as entities.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace quillory::markdown

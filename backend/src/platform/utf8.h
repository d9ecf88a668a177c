// UTF-8 checks for texts that arrive as bytes (file names, stored content types,
// decoded URL paths), and the percent-decoding that turns a URL path into bytes.
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillory::platform {

// Appends the UTF-8 form of code point `cp`.
void append_utf8(char32_t cp, std::string& out);

// The end of the run of ASCII bytes that starts at `pos` in `s`.
size_t ascii_run_end(std::string_view s, size_t pos);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with each maximal ill-formed sequence replaced by U+FFFD, the way web
// browsers decode, so that one bad byte never swallows the good bytes after it.
std::string utf8_lossy(std::string_view bytes);

// The decoder's message for the first ill-formed sequence of `bytes`: "invalid
// utf-8 sequence of N bytes from index I", or "incomplete utf-8 byte sequence from
// index I" when the bytes end inside a sequence. Absent for well-formed UTF-8.
std::optional<std::string> utf8_error(std::string_view bytes);

// "%41" -> "A" for every escape of two hex digits, in one pass ("%2541" gives
// "%41"); a "%" without two hex digits stays as it is. The result is bytes, not
// necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace quillory::platform

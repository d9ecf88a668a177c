// UTF-8 checks for texts that arrive as bytes (file names, stored content types,
// decoded URL paths), and the percent-decoding that turns a URL path into bytes.
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::platform {

// Appends the UTF-8 form of code point `cp`.
void append_utf8(char32_t cp, std::string& out);

// The end of the run of ASCII bytes that starts at `pos` in `s`.
size_t ascii_run_end(std::string_view s, size_t pos);

// The length of the well-formed UTF-8 sequence that starts at `pos` in `s`, or 0 when
// it is ill-formed or cut off by the end of `s`; `consumed` is then the length of its
// maximal valid prefix (at least 1). Inline: validating a text of many megabytes calls
// it once a character. REQUIRES: pos < s.size().
inline size_t utf8_sequence_length(std::string_view s, size_t pos, size_t& consumed) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(pos);
  consumed = 1;
  if (lead < 0x80) return 1;
  size_t len = 0;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const uint8_t b = byte(pos + i);
    // Only the second byte has the narrowed range.
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return 0;
    consumed = i + 1;
  }
  return len;
}

inline size_t utf8_sequence_length(std::string_view s, size_t pos) {
  size_t consumed = 0;
  return utf8_sequence_length(s, pos, consumed);
}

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

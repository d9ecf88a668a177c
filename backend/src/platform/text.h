// Text services: lower-casing UTF-8 the way the system's "C.UTF-8" locale does,
// and the quoted form of a text in messages and log lines.
//
// Thread rule: every function is safe from many threads at once.
#pragma once

#include <string>
#include <string_view>

namespace quillory::platform {

// Appends the Unicode lower-case form of `text` to `out`. Bytes that are not
// part of a valid UTF-8 sequence are copied unchanged. U+0130 becomes "i"
// followed by U+0307, as full lower-casing asks.
void append_lower_utf8(std::string_view text, std::string& out);

inline std::string lower_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower_utf8(text, out);
  return out;
}

// `text` with "A" to "Z" lower-cased and every other byte kept, for texts that
// compare without case only in ASCII: hex digits, file extensions, header values.
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `text` between double quotes with backslash, double quote and control characters
// escaped ("a\"b", "line\n", "\u{1b}"), the quoted form that paths take in messages
// and texts take in log lines and value descriptions.
std::string quote_text(std::string_view text);

}  // namespace quillory::platform

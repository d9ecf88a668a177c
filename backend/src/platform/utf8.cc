/*
 * Encodes, checks and repairs UTF-8, and decodes percent escapes. The checking functions walk the
 * bytes from the front and leave the judgement of each sequence to utf8_sequence_length, so they
 * agree on what is well-formed. They differ in the response to a bad sequence: stop, replace it,
 * or describe it.
 */
#include "platform/utf8.h"

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillory::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Answers -1 for a character that is no hex digit, which percent_decode tests before using the
// value.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Does not check `cp`: a surrogate would be encoded like any other value, so callers pass real
// code points. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Answers `pos` itself when the byte there is not ASCII or `pos` is the end, which callers use to
// detect an empty run.
size_t ascii_run_end(std::string_view s, size_t pos) {
  // Eight bytes at a time: notes are mostly ASCII, and searching validates
  // every byte of every note it reads.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (pos + sizeof(uint64_t) <= s.size()) {
    uint64_t word;
    // memcpy, since the text may start at any address and a direct uint64_t read would need
    // alignment.
    std::memcpy(&word, s.data() + pos, sizeof word);
    // Some byte of this word is not ASCII; `pos` stays at the word's start and the byte loop below
    // finds which one.
    if ((word & kHighBits) != 0) break;
    pos += sizeof word;
  }
  while (pos < s.size() && static_cast<uint8_t>(s[pos]) < 0x80) ++pos;
  return pos;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t consumed = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    pos = ascii_run_end(bytes, pos);
    if (pos == bytes.size()) break;
    const size_t len = utf8_sequence_length(bytes, pos, consumed);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t consumed = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, pos, consumed);
    if (len == 0) {
      out += kReplacement;
      // `consumed` is at least 1, so the loop moves on. For E2 82 41 it is 2: one replacement,
      // then "A" is kept.
      pos += consumed;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  size_t consumed = 0;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, pos, consumed);
    if (len != 0) {
      pos += len;
      continue;
    }
    const auto lead = static_cast<uint8_t>(bytes[pos]);
    // Incomplete means a possible lead byte whose valid prefix reaches the end: "a" E2 82 has pos
    // 1 and consumed 2, which makes the size of 3. A lone 80 at the end also reaches it but starts
    // no sequence, so it is invalid.
    if (lead >= 0xC2 && lead <= 0xF4 && pos + consumed == bytes.size()) {
      return fmt::format("incomplete utf-8 byte sequence from index {}", pos);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", consumed, pos);
  }
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits, and the loop's own step skips the "%"; the decoded byte is not
        // looked at again.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace quillory::platform

// The escapes of JSON strings, shared by every reader of JSON text. The readers
// differ in the messages they give, which their callers show, so each keeps its
// own checks and takes only the decoding from here.
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quillory::ipc {

// The letters of the short escapes ("\n") and the bytes they stand for, position by
// position.
inline constexpr std::string_view kJsonEscapeLetters = "\"\\/bfnrt";
inline constexpr std::string_view kJsonEscapedBytes = "\"\\/\b\f\n\r\t";

// The byte that the short escape "\{letter}" stands for; nothing when `letter`
// starts no short escape ("u" starts the four-digit one).
constexpr std::optional<char> json_short_escape(char letter) {
  const size_t at = kJsonEscapeLetters.find(letter);
  if (at == std::string_view::npos) return std::nullopt;
  return kJsonEscapedBytes[at];
}

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point that a high and a low surrogate written as "\uD83D\uDE00" stand for.
constexpr char32_t join_surrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace quillory::ipc

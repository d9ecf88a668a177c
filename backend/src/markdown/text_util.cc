/*
 * Trims, slugs and escapes text in single passes that tolerate bad UTF-8. Trimming and slugs walk
 * the text through one decoder, which yields a code point and the number of bytes to advance; a
 * malformed sequence advances by one byte, so the walks always end. Escaping needs no decoding,
 * because the characters it replaces are ASCII and cannot occur inside a multi-byte sequence.
 */
#include "markdown/text_util.h"

#include <cstdint>
#include <utility>

namespace quillory::markdown {
namespace {

// The code point at `pos` and its length in bytes; a malformed sequence answers
// U+FFFD with length 1.
std::pair<char32_t, size_t> decode_utf8(std::string_view text, size_t pos) {
  constexpr std::pair<char32_t, size_t> kBad{0xFFFD, 1};
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return {lead, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2;
    cp = lead & 0x1F;
    min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3;
    cp = lead & 0x0F;
    min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4;
    cp = lead & 0x07;
    min = 0x10000;
  } else {
    return kBad;
  }
  if (pos + len > text.size()) return kBad;
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(text[pos + k]);
    if ((c & 0xC0) != 0x80) return kBad;
    cp = (cp << 6) | (c & 0x3F);
  }
  // `min` rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach.
  // Surrogates and values past U+10FFFF are refused as well.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
  return {cp, len};
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the White_Space character ending at `end`, or 0.
size_t white_space_before(std::string_view text, size_t end) {
  size_t start = end;
  // A code point is at most four bytes long; step back over continuation bytes.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  // `end` must be above 0, which the caller's loop ensures. The decoded length has to land exactly
  // on `end`: with E3 80 80 ending at 4, `start` is 1 and 1 + 3 fits, while a truncated sequence
  // decodes with length 1 and falls short.
  const auto [cp, len] = decode_utf8(text, start);
  return (start + len == end && is_white_space(cp)) ? len : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const auto [cp, len] = decode_utf8(text, begin);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    const size_t len = white_space_before(text, end);
    if (len == 0) break;
    end -= len;
  }
  return text.substr(begin, end - begin);
}

std::string slugify(std::string_view text, bool keep_non_ascii) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto [cp, len] = decode_utf8(text, i);
    if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9') || cp == '-' || cp == '_') {
      out.push_back(static_cast<char>(cp));
    } else if (is_white_space(cp)) {
      out.push_back('-');
    } else if (keep_non_ascii && static_cast<unsigned char>(text[i]) >= 0x80) {
      // The source bytes are copied, not the code point, so a malformed byte passes through
      // unchanged. "Né 1!" gives "né-1" with the flag and "n-1" without it.
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

}  // namespace quillory::markdown

/*
 * Lower-cases UTF-8 text and builds the quoted form used in messages. Lower-casing alternates
 * between two paths: runs of ASCII are converted in bulk, and anything else is decoded one
 * sequence at a time, mapped through a shared locale and encoded again. Bytes that do not decode
 * are copied one by one, so malformed input passes through without an error.
 */
#include "platform/text.h"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include <cstdint>

#include "platform/utf8.h"

namespace quillory::platform {
namespace {

// The locale is built once and never freed: the tables it maps stay valid for
// the life of the process and every thread may read them.
locale_t utf8_locale() {
  // newlocale answers a null locale on failure, and the static keeps that answer too;
  // append_lower_utf8 checks for it.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  return locale;
}

// Decodes one sequence at `s`; answers its length, or 0 when it is not valid.
size_t decode(std::string_view s, char32_t& cp) {
  // Reads s[0] unchecked, so `s` must not be empty.
  const auto b0 = static_cast<uint8_t>(s[0]);
  size_t len;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 89 starts as 3, then 3 * 64 + 9 gives 0xC9.
    cp = (cp << 6) | (b & 0x3F);
  }
  // A value below `min` was written in more bytes than it needs, such as E0 80 80 for 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

void append_lower_utf8(std::string_view text, std::string& out) {
  const locale_t locale = utf8_locale();
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t end = ascii_run_end(text, i); end > i) {
      const size_t at = out.size();
      out.resize(at + (end - i));
      for (size_t k = 0; i < end; ++i, ++k) {
        const char c = text[i];
        out[at + k] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      continue;
    }
    const char c = text[i];
    char32_t cp = 0;
    const size_t len = decode(text.substr(i), cp);
    if (len == 0) {
      out += c;
      ++i;
      continue;
    }
    // towlower_l maps one character to one character, so this two-character result needs its own
    // case.
    if (cp == 0x130) {
      out += "i\xCC\x87";
    } else if (locale == locale_t{}) {
      out.append(text.substr(i, len));
    } else {
      append_utf8(static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale)), out);
    }
    // Advances by the source length; the lower-case form may take a different number of bytes.
    i += len;
  }
}

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up are not taken for negative values below 0x20 and UTF-8 text
  // stays readable.
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quillory::platform

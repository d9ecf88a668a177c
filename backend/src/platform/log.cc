/*
 * Keeps each logged message on one visible line and hands out named loggers. The formatter passes
 * printable ASCII straight to spdlog's pattern formatter; other text is first rewritten by
 * log_line_text, which decodes it sequence by sequence, swaps control and invisible characters for
 * escapes and cuts it at a byte limit. Named loggers are looked up in spdlog's registry and cloned
 * from the default logger on first use.
 */
#include "platform/log.h"

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>

#include "platform/utf8.h"

namespace quillory::platform {
namespace {

// The code point of the well-formed sequence of `len` bytes at `pos`.
char32_t code_point(std::string_view s, size_t pos, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (len == 1) return byte(0);
  // The mask drops the lead byte's length bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 80 8B
  // gives 0x2, then 0x80, then 0x200B.
  char32_t cp = byte(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
}

// Unicode's format characters (general category Cf, Unicode 15.1), first and last.
constexpr struct {
  char32_t first;
  char32_t last;
} kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool is_format_character(char32_t cp) {
  // Finds the first range that ends at or after cp, so the table must stay sorted and free of
  // overlaps. 0x2010 lands on 0x202A-0x202E, which starts above it, and is rejected.
  const auto* it = std::lower_bound(std::begin(kFormatCharacters), std::end(kFormatCharacters), cp,
                                    [](const auto& range, char32_t c) { return range.last < c; });
  return it != std::end(kFormatCharacters) && it->first <= cp;
}

// The escape that stands for `cp` in a log line, or empty when it stands for itself.
std::string escape_of(char32_t cp) {
  switch (cp) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      break;
  }
  if (cp < 0x20 || cp == 0x7F) return fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || is_format_character(cp)) {
    return cp > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<unsigned>(cp))
                       : fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  }
  return {};
}

// Whether every byte of `text` is printable ASCII, which stands for itself.
bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
}

class EscapingFormatter final : public spdlog::formatter {
 public:
  EscapingFormatter() : inner_(std::make_unique<spdlog::pattern_formatter>()) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    if (plain_ascii(text)) {
      inner_->format(msg, dest);
      return;
    }
    // Must outlive the inner format call, because the copied message's payload only views it.
    const std::string clean = log_line_text(text);
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(clean.data(), clean.size());
    inner_->format(copy, dest);
    // The colour a terminal sink gives the level, where the pattern put it.
    msg.color_range_start = copy.color_range_start;
    msg.color_range_end = copy.color_range_end;
  }

  // A fresh instance is an equal clone, since the pattern is spdlog's default and nothing else is
  // configured.
  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<EscapingFormatter>();
  }

 private:
  std::unique_ptr<spdlog::formatter> inner_;
};

}  // namespace

std::shared_ptr<spdlog::logger> target_logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  // The clone shares the default logger's sinks, so its lines go to the same places.
  auto created = spdlog::default_logger()->clone(target);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (auto existing = spdlog::get(target)) return existing;
  }
  return created;
}

std::string log_line_text(std::string_view text, size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t consumed = 0;
    const size_t len = utf8_sequence_length(text, pos, consumed);
    std::string piece;
    if (len == 0) {
      piece = "\xEF\xBF\xBD";  // U+FFFD for the ill-formed bytes
    } else {
      piece = escape_of(code_point(text, pos, len));
      if (piece.empty()) piece.assign(text.substr(pos, len));
    }
    // The limit counts escaped bytes and never splits an escape or character. With a limit of 3,
    // "ab", a line break and "cd" stop after "ab", as the two-byte escape would make 4; the note
    // then reports 3 more input bytes and itself goes past the limit.
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    // The loop ends only if ill-formed input reports at least one consumed byte.
    pos += len == 0 ? consumed : len;
  }
  if (pos < text.size()) out += fmt::format(" … ({} more bytes)", text.size() - pos);
  return out;
}

std::unique_ptr<spdlog::formatter> escaping_formatter() {
  return std::make_unique<EscapingFormatter>();
}

}  // namespace quillory::platform

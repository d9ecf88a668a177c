#include "shell/page_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/utf8.h"

namespace quillory::shell {
namespace {

// The code point of the well-formed sequence of `len` bytes at `pos`.
char32_t code_point(std::string_view s, size_t pos, size_t len) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  if (len == 1) return byte(0);
  char32_t cp = byte(0) & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (byte(i) & 0x3F);
  return cp;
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
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
    return fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  }
  return {};
}

}  // namespace

std::string page_log_text(std::string_view text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxPageLogBytes));
  size_t pos = 0;
  while (pos < text.size()) {
    size_t consumed = 0;
    const size_t len = platform::utf8_sequence_length(text, pos, consumed);
    std::string piece;
    if (len == 0) {
      piece = "\xEF\xBF\xBD";  // U+FFFD for the ill-formed bytes
    } else {
      piece = escape_of(code_point(text, pos, len));
      if (piece.empty()) piece.assign(text.substr(pos, len));
    }
    if (out.size() + piece.size() > kMaxPageLogBytes) break;
    out += piece;
    pos += len == 0 ? consumed : len;
  }
  if (pos < text.size()) out += fmt::format(" … ({} more bytes)", text.size() - pos);
  return out;
}

std::vector<std::string> PageLog::admit(std::string_view text, Clock::time_point now) {
  // Credit in lines times nanoseconds a second, so that no rounding gives or takes
  // a line: a second adds `per_second_` lines, a line costs one.
  constexpr int64_t kLine = 1'000'000'000;
  const int64_t full = static_cast<int64_t>(burst_) * kLine;
  std::lock_guard lock(mutex_);
  if (!last_) {
    credit_ = full;
    last_ = now;
  } else if (now > *last_) {
    // No pause refills more than the burst: one of burst / per_second seconds and a
    // second more already fills it, and a longer one could only overflow.
    const int64_t cap =
        (static_cast<int64_t>(burst_ / std::max<size_t>(per_second_, 1)) + 1) * kLine;
    const int64_t nanos =
        std::min(cap, std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_).count());
    credit_ = std::min(full, credit_ + nanos * static_cast<int64_t>(per_second_));
    last_ = now;
  }
  if (credit_ < kLine) {
    ++dropped_;
    return {};
  }
  credit_ -= kLine;
  std::vector<std::string> lines;
  if (dropped_ > 0) {
    lines.push_back(
        fmt::format("{} lines of the page left out: more than {} at once or {} a second", dropped_,
                    burst_, per_second_));
    dropped_ = 0;
  }
  lines.push_back(page_log_text(text));
  return lines;
}

}  // namespace quillory::shell

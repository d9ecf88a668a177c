#include "storage/picture_type.h"

#include <algorithm>

namespace quillory::storage {
namespace {

bool starts_with(std::span<const uint8_t> bytes, std::string_view magic, size_t at = 0) {
  return bytes.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// Only the head of a text is looked at: a prolog longer than this is no picture of ours.
constexpr size_t kSvgProlog = 64 * 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Skips `open` ... `close` at the front of `text`; false when it does not start there
// or never ends.
bool skip_markup(std::string_view& text, std::string_view open, std::string_view close) {
  if (!text.starts_with(open)) return false;
  const size_t end = text.find(close, open.size());
  if (end == std::string_view::npos) return false;
  text.remove_prefix(end + close.size());
  return true;
}

// A document type may hold an internal subset in brackets, which may hold ">".
bool skip_doctype(std::string_view& text) {
  if (!text.starts_with("<!DOCTYPE")) return false;
  const size_t close = text.find('>');
  if (close == std::string_view::npos) return false;
  const std::string_view end = text.find('[') < close ? "]>" : ">";
  const size_t at = text.find(end);
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + end.size());
  return true;
}

bool is_svg(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                        std::min(bytes.size(), kSvgProlog));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (true) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    if (skip_markup(text, "<?", "?>") || skip_markup(text, "<!--", "-->") || skip_doctype(text)) {
      continue;
    }
    break;
  }
  if (!text.starts_with("<svg") || text.size() == 4) return false;
  const char after = text[4];
  return is_space(after) || after == '>' || after == '/';
}

}  // namespace

std::string_view picture_content_type(std::span<const uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts_with(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  // "BM" followed by the file size and two reserved words of zero.
  if (starts_with(bytes, "BM") && bytes.size() >= 14 && bytes[6] == 0 && bytes[7] == 0 &&
      bytes[8] == 0 && bytes[9] == 0) {
    return "image/bmp";
  }
  if (is_svg(bytes)) return "image/svg+xml";
  return {};
}

}  // namespace quillory::storage

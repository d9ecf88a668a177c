/*
 * Turns tags, Unix times and file paths into the text that published pages and reports use.
 * format_display_date parses its seconds and passes whole days to civil_from_days, whose month
 * then indexes the name table; unix_time_string prints what unix_time_secs reads. A date text that
 * does not qualify comes back unchanged, not as an error.
 */
#include "publish/text.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "platform/utf8.h"

namespace quillory::publish {

std::string tag_slug(std::string_view tag) {
  std::string out;
  out.reserve(tag.size());
  // Starting as if after a separator keeps leading punctuation from writing a "-": " C++ & Go!"
  // becomes "c-go".
  bool after_separator = true;
  for (const char c : tag) {
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
      after_separator = false;
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      after_separator = false;
    } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
      // A continuation byte belongs to the character whose lead byte already counted.
    } else if (!after_separator) {
      out += '-';
      after_separator = true;
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

CivilDate civil_from_days(int64_t days) {
  // Days-to-civil over 400-year eras of 146097 days, counted from 0000-03-01 so that
  // the leap day ends its year. Every intermediate stays well inside 64 bits: the
  // shifted day number is at most INT64_MAX / 86400 + 719468.
  const int64_t z = days + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down: z = -1 gives
  // era -1 and doe 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months count from March. For 1 May doy is 61, so mp = 307 / 153 = 2, the day is 61 - 61 + 1 =
  // 1 and the month 5.
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  CivilDate date;
  date.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  date.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year.
  date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

std::string format_display_date(std::string_view date) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view digits = date;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(date);
  }
  if (date[0] == '-') return std::string(date);  // zero or before the epoch
  int64_t secs = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), secs);
  if (ec != std::errc() || end != digits.data() + digits.size() || secs <= 0) {
    return std::string(date);
  }
  const CivilDate d = civil_from_days(secs / 86400);
  return fmt::format("{} {}, {}", kMonths[d.month - 1], d.day, d.year);
}

uint64_t unix_time_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A negative count would wrap to a huge unsigned number.
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

std::string unix_time_string() { return std::to_string(unix_time_secs()); }

std::string file_url_for_path(std::string_view path) {
  std::string text = platform::utf8_lossy(path);
  // Returns before the loop because a backslash is an ordinary character in a path of this form.
  if (text.starts_with('/')) return "file://" + text;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return (text.starts_with('/') ? "file://" : "file:///") + text;
}

}  // namespace quillory::publish

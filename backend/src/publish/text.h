// The publisher's small text rules: HTML escaping, tag slugs, display dates, the
// clock reading it records, and the file URL it reports for a written page.
//
// Thread rule: no state; every function may run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "markdown/text_util.h"

namespace quillory::publish {

// The application's one HTML escaping (markdown/text_util.h): & < > " ' become
// &amp; &lt; &gt; &quot; &#39;, nothing else changes.
using markdown::escape_html;

// A tag as a file name: ASCII letters lower-cased and digits kept, every run of other
// characters (non-ASCII letters included) one "-", no "-" at either end. May be empty.
std::string tag_slug(std::string_view tag);

struct CivilDate {
  int64_t year = 1970;
  unsigned month = 1;  // 1 to 12
  unsigned day = 1;    // 1 to 31
};

// The proleptic Gregorian date `days` after 1970-01-01 (before it when negative);
// exact over the whole 64-bit range of day numbers that Unix seconds can give.
CivilDate civil_from_days(int64_t days);

// A date text that is a whole decimal number of Unix seconds (optional sign, digits
// only, within 64 bits, above zero) as its UTC day "May 1, 2024"; anything else
// unchanged.
std::string format_display_date(std::string_view date);

// Whole seconds since the Unix epoch by the system clock; 0 before the epoch.
uint64_t unix_time_secs();
// The same number in decimal digits.
std::string unix_time_string();

// "file://" and the path for a path beginning with "/"; otherwise "\" becomes "/" and
// "file:///" leads unless the result already begins with "/". Nothing is
// percent-encoded; bytes that are not UTF-8 become U+FFFD.
std::string file_url_for_path(std::string_view path);

}  // namespace quillory::publish

// Small text helpers shared by the archive jobs: quoting for log lines and messages,
// the loggers of the two jobs, and the case-insensitive sort key of names.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace quillory::archive {

// `text` between double quotes with backslash, double quote and control characters
// escaped ("a\"b", "line\n", "\u{1b}"), the quoted form that paths take in messages
// and error texts take in log lines.
std::string quote_text(std::string_view text);

// Appends the UTF-8 form of code point `cp`.
void append_utf8(char32_t cp, std::string& out);

using platform::target_logger;

// The Unicode default lower-case form of a UTF-8 text; bytes that are not valid
// UTF-8 stay as they are.
std::string lower_case(std::string_view text);

// Whole milliseconds from `start` until now.
uint64_t millis_since(std::chrono::steady_clock::time_point start);

}  // namespace quillory::archive

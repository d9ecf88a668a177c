// Log targets: each module logs through the logger named after its target
// ("quillory_lib::zip_import", "quillory_lib::fileutils", ...), so that a reader of
// the log can filter by module.
//
// A record's text often holds outside input (a file name from a vault, a page's
// line): every record is written as one line of plain text, with nothing in it
// that could end the line, start another, or show other text than it holds.
//
// Thread rule: callable from any thread; log_line_text is a pure function.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace quillory::platform {

// The logger of one log target (created from the default logger on first use).
std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

// `text` as one line of the log: every control and format character written as an
// escape ("\n", "\r", "\t", "\x1b", "\u202e"): the C0 and C1 ranges, DEL, the line and
// paragraph separators, and Unicode's format characters (the bidirectional controls
// that turn text around, the invisible ones of zero width, the byte order mark, the
// tags, the soft hyphen); bytes that are not UTF-8 as U+FFFD; a text longer than
// `max_bytes` cut at a character boundary with " … (N more bytes)" after it.
std::string log_line_text(std::string_view text,
                          size_t max_bytes = std::numeric_limits<size_t>::max());

// A formatter of spdlog's default pattern that writes each record's text through
// log_line_text; install it on a logger's sinks with set_formatter.
std::unique_ptr<spdlog::formatter> escaping_formatter();

}  // namespace quillory::platform

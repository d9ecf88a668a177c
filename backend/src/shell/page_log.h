// The page's lines in the application log: what the page's scripts (its console, a
// plug-in's log) hand the log plug-in. Page text is outside input here: a line of it
// must stay one line of the log, unable to end the line or start another that looks
// like the application's own, and a page that logs without end must not fill the disk.
//
// Thread rule: PageLog may be used from any thread (one mutex); page_log_text is a
// pure function.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// The longest line the page may write, in bytes, before the note of what was cut.
inline constexpr size_t kMaxPageLogBytes = 4096;

// `text` as one line of the log, as platform::log_line_text writes it (every control
// and format character escaped), cut after kMaxPageLogBytes.
std::string page_log_text(std::string_view text);

// Lets through at most `burst` lines at once and `per_second` lines a second after
// that; the lines beyond are dropped and counted, and the next line let through is
// preceded by one that says how many were.
class PageLog {
 public:
  using Clock = std::chrono::steady_clock;

  PageLog(size_t burst, size_t per_second) : burst_(burst), per_second_(per_second) {}

  // The lines to log for the page's `text` at `now`, cleaned by page_log_text: none
  // when the page logs too much, else its line, after the note of dropped ones.
  std::vector<std::string> admit(std::string_view text, Clock::time_point now);

 private:
  const size_t burst_;
  const size_t per_second_;

  std::mutex mutex_;
  int64_t credit_ = 0;                     // guarded by mutex_
  std::optional<Clock::time_point> last_;  // guarded by mutex_; none before the first line
  size_t dropped_ = 0;                     // guarded by mutex_
};

}  // namespace quillory::shell

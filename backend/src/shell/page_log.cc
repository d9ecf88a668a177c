#include "shell/page_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "platform/log.h"

namespace quillory::shell {

std::string page_log_text(std::string_view text) {
  return platform::log_line_text(text, kMaxPageLogBytes);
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

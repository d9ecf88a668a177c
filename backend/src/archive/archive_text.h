// Small helpers shared by the archive jobs: the quoted form of paths and texts in
// messages and log lines, the loggers of the two jobs, and their timing.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/log.h"
#include "platform/text.h"

namespace quillory::archive {

using platform::quote_text;
using platform::target_logger;

// Whole milliseconds from `start` until now.
uint64_t millis_since(std::chrono::steady_clock::time_point start);

}  // namespace quillory::archive

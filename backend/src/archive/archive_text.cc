/*
 * Reads the steady clock, so changing the system time while a job runs cannot distort its
 * duration.
 */
#include "archive/archive_text.h"

namespace quillory::archive {

uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace quillory::archive

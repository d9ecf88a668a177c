// HTTP "Range: bytes=..." requests for local files served to the web view (media
// elements ask for pieces of large files).
#pragma once

#include <cstdint>
#include <string_view>

namespace quillory::shell {

// Largest piece one partial answer carries; a longer request is answered with this
// much and the client asks again for the rest, so a large video never sits whole in
// memory.
inline constexpr uint64_t kMaxRangeBytes = 8 * 1024 * 1024;

struct ByteRange {
  enum class Kind {
    kWhole,          // no usable range: answer 200 with the whole file
    kPartial,        // answer 206 with [start, start + length)
    kUnsatisfiable,  // answer 416
  };
  Kind kind = Kind::kWhole;
  uint64_t start = 0;
  uint64_t length = 0;
};

// Reads one "bytes=a-b", "bytes=a-" or "bytes=-n" range of a file of `size` bytes.
// A header that is absent, malformed or asks for several ranges counts as whole.
ByteRange parse_byte_range(std::string_view header, uint64_t size);

}  // namespace quillory::shell

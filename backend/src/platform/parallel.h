// parallel_for: runs a body over the indices 0..count-1 on the calling thread and a
// few helpers of a pool that every call shares, started at the first call that needs
// them. For bursts of blocking file work (reading thousands of small notes), where
// waiting on the disk, not the CPU, sets the pace.
#pragma once

#include <cstddef>
#include <functional>

namespace quillory::platform {

// Calls `body(i)` once for every i in [0, count), from the calling thread and
// up to `threads - 1` helpers, and returns when all calls are done. `body` must
// be safe to run concurrently and must not throw. `threads` of 0 means the
// number of processors the process may run on.
void parallel_for(size_t count, size_t threads, const std::function<void(size_t)>& body);

}  // namespace quillory::platform

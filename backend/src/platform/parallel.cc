#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace quillory::platform {
namespace {

// Handing out indices in small batches keeps the shared counter cold without
// leaving one thread with a long tail of work; a few large items go one by one.
constexpr size_t kBatch = 16;

}  // namespace

void parallel_for(size_t count, size_t threads, const std::function<void(size_t)>& body) {
  if (threads == 0) threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  const size_t batch = std::clamp<size_t>(count / (threads * 4), 1, kBatch);
  threads = std::min(threads, (count + batch - 1) / batch);
  std::atomic<size_t> next{0};
  auto work = [&] {
    while (true) {
      const size_t begin = next.fetch_add(batch, std::memory_order_relaxed);
      if (begin >= count) return;
      const size_t end = std::min(count, begin + batch);
      for (size_t i = begin; i < end; ++i) body(i);
    }
  };
  std::vector<std::jthread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    // Without a new thread the work still gets done, only by fewer hands.
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

}  // namespace quillory::platform

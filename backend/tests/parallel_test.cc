#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

namespace quillory::platform {
namespace {

size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Every index runs exactly once, also when bodies call parallel_for themselves and
// every helper is busy with the outer call; and the helpers are the same for every
// call, so that a burst of calls makes no threads of its own.
TEST(ParallelFor, EveryIndexOnceNestedOrNotOnHelpersThatStay) {
  const struct {
    size_t outer, inner, threads;
  } cases[] = {{0, 0, 0}, {1, 5, 0}, {7, 0, 3}, {100, 50, 0}, {64, 64, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outer);
    std::vector<std::atomic<int>> runs(c.outer * (c.inner + 1));
    parallel_for(c.outer, c.threads, [&](size_t i) {
      ++runs[i * (c.inner + 1)];
      parallel_for(c.inner, c.threads, [&](size_t j) { ++runs[i * (c.inner + 1) + 1 + j]; });
    });
    for (size_t k = 0; k < runs.size(); ++k) ASSERT_EQ(runs[k].load(), 1) << k;
  }
  const size_t threads = thread_count();
  std::atomic<size_t> sum{0};
  for (int call = 0; call < 200; ++call) {
    parallel_for(64, 0, [&](size_t i) { sum += i; });
  }
  EXPECT_EQ(sum.load(), 200u * (63 * 64 / 2));
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
}  // namespace quillory::platform

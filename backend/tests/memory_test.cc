#include "platform/memory.h"

#include <gtest/gtest.h>

#include <string>

namespace quillory::platform {
namespace {

// A long text's buffer kept after use is the one the next long text of its size gets,
// so that no new pages are cleared for it, and one kept buffer serves one taker.
TEST(TextRoom, ALongTextGetsTheBufferKeptFromTheLastOne) {
  constexpr size_t kLong = size_t{10} << 20;
  std::string first = take_text_room(kLong);
  ASSERT_GE(first.capacity(), kLong);
  first.assign(kLong, 'x');
  const char* const kept_at = first.data();
  keep_text_room(std::move(first));
  std::string second = take_text_room(kLong - 100);
  EXPECT_EQ(second.data(), kept_at);
  EXPECT_TRUE(second.empty());
  std::string third = take_text_room(kLong);
  EXPECT_NE(third.data(), kept_at);
}

}  // namespace
}  // namespace quillory::platform

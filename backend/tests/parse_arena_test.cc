#include "markdown/parse_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillory::markdown {
namespace {

bool all_zero(const void* p, size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < bytes; ++i) {
    if (c[i] != 0) return false;
  }
  return true;
}

// A rewound arena hands out the blocks an earlier parse scribbled on; what the parser
// asks to have zeroed must still come zeroed, from shared and from own blocks alike.
TEST(ParseArena, ZeroedAllocationsStayZeroedWhenBlocksAreReused) {
  ParseArena arena;
  const std::vector<size_t> sizes = {1, 7, 160, 4096, 300 * 1024, 900 * 1024};
  for (int round = 0; round < 3; ++round) {
    for (size_t bytes : sizes) {
      void* p = arena.allocate(bytes);
      ASSERT_TRUE(all_zero(p, bytes)) << "round " << round << ", " << bytes << " bytes";
      std::memset(p, 0xAB, bytes);
    }
    // More than a block's worth of small nodes, so that several blocks come back.
    for (int i = 0; i < 20000; ++i) std::memset(arena.allocate(160), 0xCD, 160);
    arena.rewind(2);
  }
}

// Growing and shrinking keeps the bytes that were there, across the move from a shared
// block to a block of its own and back.
TEST(ParseArena, ReallocationKeepsTheContent) {
  ParseArena arena;
  const std::vector<size_t> steps = {16, 24, 1000, 200 * 1024, 400 * 1024, 2 << 20, 100, 8};
  char* p = nullptr;
  size_t had = 0;
  for (size_t bytes : steps) {
    char* q = static_cast<char*>(arena.reallocate(p, bytes));
    for (size_t i = 0; i < std::min(had, bytes); ++i) {
      ASSERT_EQ(q[i], static_cast<char>(i * 31)) << had << " -> " << bytes << " at " << i;
    }
    for (size_t i = 0; i < bytes; ++i) q[i] = static_cast<char>(i * 31);
    // Something after it, so that the next growth cannot always stay in place.
    (void)arena.allocate(32);
    p = q;
    had = bytes;
  }
}

}  // namespace
}  // namespace quillory::markdown

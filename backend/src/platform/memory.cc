#include "platform/memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillory::platform {

void advise_huge_pages(void* data, size_t size) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(data);
  const uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = (begin + size) & ~(kHugePage - 1);
  if (first >= last) return;
  (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

namespace {

// At most this many buffers are kept, and this many bytes in all: enough for a read
// and its answer, twice over.
constexpr size_t kKeptBuffers = 4;
constexpr size_t kKeptBytes = size_t{160} << 20;

struct KeptRoom {
  std::mutex mutex;
  std::vector<std::string> buffers;  // under mutex
  size_t bytes = 0;                  // their capacities, under mutex
};

// Never destroyed: a buffer may come back while static objects are torn down.
KeptRoom& kept() {
  static KeptRoom* const room = new KeptRoom;
  return *room;
}

}  // namespace

std::string take_text_room(size_t bytes) {
  if (bytes >= kHugePageAdviceBytes) {
    KeptRoom& room = kept();
    std::lock_guard lock(room.mutex);
    // The smallest that is large enough.
    auto best = room.buffers.end();
    for (auto it = room.buffers.begin(); it != room.buffers.end(); ++it) {
      if (it->capacity() >= bytes &&
          (best == room.buffers.end() || it->capacity() < best->capacity())) {
        best = it;
      }
    }
    if (best != room.buffers.end()) {
      std::string out = std::move(*best);
      room.buffers.erase(best);
      room.bytes -= out.capacity();
      return out;
    }
  }
  std::string out;
  out.reserve(bytes);
  prefer_huge_pages(out.data(), out.capacity());
  return out;
}

void keep_text_room(std::string&& text) {
  const size_t capacity = text.capacity();
  if (capacity < kHugePageAdviceBytes || capacity > kKeptBytes) return;
  text.clear();
  KeptRoom& room = kept();
  std::lock_guard lock(room.mutex);
  // The smallest go first to make room.
  while (!room.buffers.empty() &&
         (room.buffers.size() >= kKeptBuffers || room.bytes + capacity > kKeptBytes)) {
    auto smallest = std::min_element(
        room.buffers.begin(), room.buffers.end(),
        [](const std::string& a, const std::string& b) { return a.capacity() < b.capacity(); });
    if (smallest->capacity() >= capacity) return;
    room.bytes -= smallest->capacity();
    room.buffers.erase(smallest);
  }
  room.bytes += capacity;
  room.buffers.push_back(std::move(text));
}

}  // namespace quillory::platform

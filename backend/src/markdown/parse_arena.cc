#include "markdown/parse_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quillory::markdown {
namespace {

constexpr size_t kBlockBytes = 1 << 20;
// An allocation this large gets a block of its own, which reallocation can move
// without copying what lies before it in a shared block.
constexpr size_t kOwnBlockBytes = kBlockBytes / 4;
constexpr size_t kAlign = alignof(std::max_align_t);

// Each allocation is preceded by its size, which reallocation needs.
struct Header {
  size_t bytes;
  size_t own_block;  // index + 1 in the arena's blocks when it has a block of its own
};
static_assert(sizeof(Header) % kAlign == 0);

thread_local ParseArena* current = nullptr;

[[noreturn]] void out_of_memory() {
  // As the parser's own allocator does: the parser has no way to report a failure.
  std::fputs("out of memory while converting Markdown\n", stderr);
  std::abort();
}

Header* header_of(void* p) { return static_cast<Header*>(p) - 1; }

void* arena_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory();
  return current->allocate(count * size);
}
void* arena_realloc(void* old, size_t bytes) { return current->reallocate(old, bytes); }
void arena_free(void*) {}

cmark_mem arena_mem = {arena_calloc, arena_realloc, arena_free};

size_t rounded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

}  // namespace

ParseArena::~ParseArena() {
  for (char* block : blocks_) std::free(block);
}

cmark_mem* ParseArena::allocator() { return &arena_mem; }

ParseArena::Use::Use(ParseArena& arena) : previous_(current) { current = &arena; }
ParseArena::Use::~Use() { current = previous_; }

char* ParseArena::take(size_t bytes) {
  if (bytes > SIZE_MAX / 2) out_of_memory();
  const size_t needed = sizeof(Header) + rounded(bytes);
  if (bytes >= kOwnBlockBytes) {
    auto* block = static_cast<char*>(std::calloc(1, needed));
    if (block == nullptr) out_of_memory();
    blocks_.push_back(block);
    *reinterpret_cast<Header*>(block) = Header{bytes, blocks_.size()};
    return block + sizeof(Header);
  }
  if (needed > left_) {
    auto* block = static_cast<char*>(std::calloc(1, kBlockBytes));
    if (block == nullptr) out_of_memory();
    blocks_.push_back(block);
    next_ = block;
    left_ = kBlockBytes;
  }
  char* at = next_;
  next_ += needed;
  left_ -= needed;
  *reinterpret_cast<Header*>(at) = Header{bytes, 0};
  last_ = at + sizeof(Header);
  return last_;
}

void* ParseArena::allocate(size_t bytes) { return take(bytes); }  // blocks come zeroed

void* ParseArena::reallocate(void* old, size_t bytes) {
  if (old == nullptr) return take(bytes);
  Header* h = header_of(old);
  if (bytes > SIZE_MAX / 2) out_of_memory();
  if (h->own_block != 0 && bytes >= kOwnBlockBytes) {
    char*& block = blocks_[h->own_block - 1];
    const size_t index = h->own_block;
    auto* moved = static_cast<char*>(std::realloc(block, sizeof(Header) + rounded(bytes)));
    if (moved == nullptr) out_of_memory();
    block = moved;
    *reinterpret_cast<Header*>(moved) = Header{bytes, index};
    return moved + sizeof(Header);
  }
  if (old == last_ && h->own_block == 0 && bytes < kOwnBlockBytes) {
    const size_t had = rounded(h->bytes);
    const size_t wants = rounded(bytes);
    if (wants <= had || wants - had <= left_) {
      if (wants > had) {
        next_ += wants - had;
        left_ -= wants - had;
      }
      h->bytes = bytes;
      return old;
    }
  }
  char* moved = take(bytes);
  std::memcpy(moved, old, std::min(h->bytes, bytes));
  return moved;
}

}  // namespace quillory::markdown

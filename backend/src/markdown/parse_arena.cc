#include "markdown/parse_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quillory::markdown {
namespace {

// The size of a huge page: one fault and one cleared page give a whole block.
constexpr size_t kBlockBytes = 2 << 20;
// An allocation this large gets a block of its own, which reallocation can move
// without copying what lies before it in a shared block.
constexpr size_t kOwnBlockBytes = kBlockBytes / 4;
// The parser stores pointers, sizes and characters, nothing that needs more than a
// pointer's alignment; a smaller step keeps the many small nodes and texts closer.
constexpr size_t kAlign = alignof(void*);

// Idle arenas the pool keeps, and the shared blocks each keeps: enough for the notes
// people write (a 100 KB note parses in two blocks) on a few threads at once, while a
// long note's memory goes back to the system when it is done.
constexpr size_t kIdleArenas = 4;
constexpr size_t kKeptBlocks = 2;

// Before each allocation stands one word: its size shifted left by one, the low bit
// set when it has a block of its own. Such a block holds its index in the arena's
// list of them in the word before that.
constexpr size_t kWord = sizeof(size_t);
constexpr size_t kOwnHeader = 2 * kWord;
static_assert(kWord % kAlign == 0);

thread_local ParseArena* current = nullptr;

[[noreturn]] void out_of_memory() {
  // As the parser's own allocator does: the parser has no way to report a failure.
  std::fputs("out of memory while converting Markdown\n", stderr);
  std::abort();
}

size_t& word_before(void* p) { return *(static_cast<size_t*>(p) - 1); }
size_t size_of(void* p) { return word_before(p) >> 1; }
bool has_own_block(void* p) { return (word_before(p) & 1) != 0; }
size_t own_index(void* p) { return *(static_cast<size_t*>(p) - 2); }

void* arena_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory();
  return current->allocate(count * size);
}
void* arena_realloc(void* old, size_t bytes) { return current->reallocate(old, bytes); }
void arena_free(void*) {}

cmark_mem arena_mem = {arena_calloc, arena_realloc, arena_free};

size_t rounded(size_t bytes) { return (bytes + kAlign - 1) / kAlign * kAlign; }

// A fresh zeroed block aligned to its size, so that the system can back it with one
// huge page: twice the size is mapped and the ends beyond the aligned block unmapped.
char* map_block() {
  void* mapped =
      mmap(nullptr, 2 * kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) out_of_memory();
  char* const start = static_cast<char*>(mapped);
  const auto address = reinterpret_cast<uintptr_t>(start);
  char* const block = start + ((kBlockBytes - address % kBlockBytes) % kBlockBytes);
  if (block > start) munmap(start, static_cast<size_t>(block - start));
  char* const end = block + kBlockBytes;
  if (start + 2 * kBlockBytes > end) {
    munmap(end, static_cast<size_t>(start + 2 * kBlockBytes - end));
  }
  // Only advice: without huge pages the block works the same in small ones.
  madvise(block, kBlockBytes, MADV_HUGEPAGE);
  return block;
}

class Pool {
 public:
  ~Pool() {
    for (ParseArena* arena : idle_) delete arena;
  }

  ParseArena* take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        ParseArena* arena = idle_.back();
        idle_.pop_back();
        return arena;
      }
    }
    return new ParseArena;
  }

  void give_back(ParseArena* arena) {
    arena->rewind(kKeptBlocks);
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kIdleArenas) {
        idle_.push_back(arena);
        return;
      }
    }
    delete arena;
  }

 private:
  std::mutex mutex_;
  std::vector<ParseArena*> idle_;  // guarded by mutex_
};

Pool& pool() {
  static Pool instance;
  return instance;
}

}  // namespace

ParseArena::~ParseArena() { rewind(0); }

void ParseArena::Return::operator()(ParseArena* arena) const { pool().give_back(arena); }

ParseArena::Lease ParseArena::lease() { return Lease(pool().take()); }

cmark_mem* ParseArena::allocator() { return &arena_mem; }

ParseArena::Use::Use(ParseArena& arena) : previous_(current) { current = &arena; }
ParseArena::Use::~Use() { current = previous_; }

void ParseArena::rewind(size_t keep_blocks) {
  leave_block();
  for (char* block : own_) std::free(block);
  own_.clear();
  for (size_t i = keep_blocks; i < blocks_.size(); ++i) munmap(blocks_[i].base, kBlockBytes);
  blocks_.resize(std::min(keep_blocks, blocks_.size()));
  in_use_ = 0;
  next_ = nullptr;
  left_ = 0;
  dirty_end_ = nullptr;
  last_ = nullptr;
}

void ParseArena::leave_block() {
  if (in_use_ == 0) return;
  Block& block = blocks_[in_use_ - 1];
  block.written = std::max(block.written, static_cast<size_t>(next_ - block.base));
}

char* ParseArena::take_own_block(size_t bytes, bool zeroed) {
  if (bytes > SIZE_MAX / 4) out_of_memory();
  const size_t size = kOwnHeader + rounded(bytes);
  // calloc clears only what it does not take fresh from the system.
  auto* block = static_cast<char*>(zeroed ? std::calloc(1, size) : std::malloc(size));
  if (block == nullptr) out_of_memory();
  own_.push_back(block);
  char* p = block + kOwnHeader;
  *(reinterpret_cast<size_t*>(p) - 2) = own_.size() - 1;
  word_before(p) = bytes << 1 | 1;
  return p;
}

char* ParseArena::take(size_t bytes) {
  if (bytes >= kOwnBlockBytes) return take_own_block(bytes, /*zeroed=*/false);
  const size_t needed = kWord + rounded(bytes);
  if (needed > left_) {
    leave_block();
    if (in_use_ == blocks_.size()) blocks_.push_back({map_block(), 0});
    const Block& block = blocks_[in_use_++];
    next_ = block.base;
    left_ = kBlockBytes;
    dirty_end_ = block.base + block.written;
  }
  char* p = next_ + kWord;
  next_ += needed;
  left_ -= needed;
  word_before(p) = bytes << 1;
  last_ = p;
  return p;
}

void* ParseArena::allocate(size_t bytes) {
  if (bytes >= kOwnBlockBytes) return take_own_block(bytes, /*zeroed=*/true);
  char* p = take(bytes);
  if (p < dirty_end_) std::memset(p, 0, std::min(bytes, static_cast<size_t>(dirty_end_ - p)));
  return p;
}

void* ParseArena::reallocate(void* old, size_t bytes) {
  if (old == nullptr) return take(bytes);
  if (bytes > SIZE_MAX / 4) out_of_memory();
  const size_t had = size_of(old);
  if (has_own_block(old) && bytes >= kOwnBlockBytes) {
    const size_t index = own_index(old);
    auto* moved = static_cast<char*>(std::realloc(own_[index], kOwnHeader + rounded(bytes)));
    if (moved == nullptr) out_of_memory();
    own_[index] = moved;
    char* p = moved + kOwnHeader;
    word_before(p) = bytes << 1 | 1;
    return p;
  }
  if (old == last_ && bytes < kOwnBlockBytes) {
    const size_t had_rounded = rounded(had);
    const size_t wants = rounded(bytes);
    if (wants <= had_rounded || wants - had_rounded <= left_) {
      if (wants > had_rounded) {
        next_ += wants - had_rounded;
        left_ -= wants - had_rounded;
      }
      word_before(old) = bytes << 1;
      return old;
    }
  }
  char* moved = take(bytes);
  std::memcpy(moved, old, std::min(had, bytes));
  return moved;
}

}  // namespace quillory::markdown

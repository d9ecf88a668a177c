// Memory for one parse: the parser, its tree and what the parse makes on the way are
// taken from large blocks and given back all at once, instead of one allocation and
// one release for each of the millions of nodes, texts and delimiters a long note
// makes.
//
// Arenas are leased from a small process-wide pool and handed back rewound, so that
// a conversion writes into blocks that earlier conversions already faulted in and
// that stay warm in the caches, instead of asking the system for fresh zeroed pages
// every time. An idle arena keeps only a few blocks. Blocks are mapped from the
// system in huge pages where it grants them, and only the part of a block that an
// earlier parse wrote is cleared when the parser asks for zeroed memory.
//
// Thread rule: an arena is used by one thread at a time; the thread that uses it
// names it with a ParseArena::Use for as long as it works on the parse. lease() and
// the return of a lease may be called from any thread.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace quillory::markdown {

class ParseArena {
 public:
  ParseArena() = default;
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

  struct Return {
    void operator()(ParseArena* arena) const;
  };
  using Lease = std::unique_ptr<ParseArena, Return>;

  // An empty arena: an idle one from the pool, else a new one. The end of the lease
  // gives it back to the pool (everything allocated in it is released then).
  static Lease lease();

  // The allocator to give the parser: it takes from the arena the calling thread
  // uses. Releasing through it does nothing; the arena's end releases everything.
  static cmark_mem* allocator();

  // Makes `arena` the one this thread's parse memory comes from until the end of
  // the scope.
  class Use {
   public:
    explicit Use(ParseArena& arena);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    ParseArena* previous_;
  };

  void* allocate(size_t bytes);  // zeroed
  void* reallocate(void* old, size_t bytes);

  // Releases every allocation, keeping up to `keep_blocks` shared blocks for reuse.
  void rewind(size_t keep_blocks);

 private:
  struct Block {
    char* base;
    size_t written;  // bytes from the start that a parse may have written
  };

  char* take(size_t bytes);
  char* take_own_block(size_t bytes, bool zeroed);
  void leave_block();

  std::vector<Block> blocks_;  // shared blocks, mapped from the system
  size_t in_use_ = 0;          // blocks_[0, in_use_) hold allocations
  std::vector<char*> own_;     // blocks of one large allocation each, from the C allocator
  char* next_ = nullptr;       // free space of the newest block in use
  size_t left_ = 0;
  char* dirty_end_ = nullptr;  // below it the newest block may hold old bytes
  char* last_ = nullptr;       // the latest allocation, which can grow in place
};

}  // namespace quillory::markdown

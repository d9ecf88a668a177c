// Memory for one parse: the parser, its tree and what the parse makes on the way are
// taken from large blocks and given back all at once, instead of one allocation and
// one release for each of the millions of nodes, texts and delimiters a long note
// makes.
//
// Thread rule: an arena is used by one thread at a time; the thread that uses it
// names it with a ParseArena::Use for as long as it works on the parse.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <vector>

namespace quillory::markdown {

class ParseArena {
 public:
  ParseArena() = default;
  ~ParseArena();
  ParseArena(const ParseArena&) = delete;
  ParseArena& operator=(const ParseArena&) = delete;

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

 private:
  char* take(size_t bytes);

  std::vector<char*> blocks_;  // each from the C allocator
  char* next_ = nullptr;       // free space of the newest block
  size_t left_ = 0;
  char* last_ = nullptr;  // the latest allocation, which can grow in place
};

}  // namespace quillory::markdown

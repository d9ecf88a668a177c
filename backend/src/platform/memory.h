// Large buffers and the page faults of filling them.
//
// A buffer of many megabytes is backed by fresh pages as it is first written, one
// fault per page; on the virtual machines this runs on a fault costs far more than
// writing the page (a 10 MB answer spent most of its time in them). Huge pages
// fault 2 MB at a time. The kernel gives them only where asked (transparent huge
// pages in "madvise" mode), so the writers of such buffers ask, just before they
// first write them.
//
// Buffers of long texts (a note read whole, the answer that carries it) are kept for
// the next long text instead of being given back to the system: a new one is backed
// by fresh pages again, which the kernel clears before the first write.
//
// Thread rule: callable from any thread; the kept buffers share one mutex.
#pragma once

#include <cstddef>
#include <string>

namespace quillory::platform {

// Below this, buffers are left as the allocator gives them.
inline constexpr size_t kHugePageAdviceBytes = size_t{4} << 20;

// Asks for huge pages over the whole 2 MB pages inside [data, data + size).
void advise_huge_pages(void* data, size_t size);

// The same when `size` reaches kHugePageAdviceBytes; inline, as most callers pass
// small buffers. Only a hint: a kernel that refuses it changes nothing but the speed.
inline void prefer_huge_pages(void* data, size_t size) {
  if (size >= kHugePageAdviceBytes) advise_huge_pages(data, size);
}

// An empty string with room for at least `bytes`: a kept buffer when one is large
// enough, else a new one asked for huge pages.
std::string take_text_room(size_t bytes);

// Keeps the buffer of `text` (its bytes are dropped) for a later take_text_room when
// it is at least kHugePageAdviceBytes large and there is room among the kept ones.
void keep_text_room(std::string&& text);

}  // namespace quillory::platform

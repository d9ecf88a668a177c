// Where the entries of a ZIP archive lie in its file, read from the archive's own
// central directory and local headers. libzip checks that the two headers of an
// entry agree, but not that entries stay apart: an archive whose entries each hold
// the local headers of the ones after it inside their data (a few hundred KB that
// unpack to hundreds of MB) passes it.
//
// Free of <expected> so that the fuzz target compiles it with clang (see
// entry_names.h). Thread rule: no state of its own.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quillory::archive {

// Random access to the bytes of an archive.
class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual uint64_t size() const = 0;
  // Fills all of `out` from `offset`; false when the archive ends first or cannot be
  // read.
  virtual bool read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

// Where the archive's central directory begins, by its end record (the zip64 one
// when the short one points to it); false when no end record can be read.
bool central_directory_offset(const ArchiveBytes& bytes, uint64_t& offset);

// Why the archive's `entries` entries (as many as libzip found) are not separate
// byte ranges that end before its central directory: two entries sharing bytes, one
// entry's data holding another's local header included, an entry reaching into the
// directory, a directory with another number of entries, or headers that cannot be
// read. Empty when every entry stands apart.
std::string entry_layout_fault(const ArchiveBytes& bytes, uint64_t entries);

}  // namespace quillory::archive

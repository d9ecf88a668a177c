/*
 * Locates the central directory from the end of the archive and works out which bytes each entry
 * occupies. find_directory turns the end records into a Directory and checks its bounds, and
 * read_spans walks the directory's records, visits the local header each one points to and builds
 * a Span per entry. entry_layout_fault then sorts the spans and compares neighbours.
 * find_directory and read_spans answer false with the cause in `fault`, and nothing is kept
 * between calls.
 */
#include "archive/zip_layout.h"

#include <algorithm>
#include <vector>

namespace quillory::archive {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint64_t kEndBytes = 22;
constexpr uint64_t kEnd64LocatorBytes = 20;
constexpr uint64_t kEnd64Bytes = 56;
// The end record's comment length is a 16-bit field, so the record starts within the last 22 +
// 65535 = 65557 bytes and find_directory needs to read no more than that.
constexpr uint64_t kMaxCommentBytes = 0xFFFF;
constexpr size_t kCentralBytes = 46;
constexpr size_t kLocalBytes = 30;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kWide = 0xFFFFFFFF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The high half is widened before the shift: as an int, a half of 0x8000 or more shifted by 16
// would not fit. The bytes 50 4B 05 06 read as 0x06054b50 on any host, whatever its byte order.
uint32_t le32(const uint8_t* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

// The directory that the last end record (scanning back over a possible comment)
// describes, with the zip64 end record when the short one points to it.
bool find_directory(const ArchiveBytes& bytes, Directory& dir, std::string& fault) {
  const uint64_t size = bytes.size();
  const uint64_t tail_bytes = std::min(size, kEndBytes + kMaxCommentBytes);
  std::vector<uint8_t> tail(tail_bytes);
  if (tail_bytes < kEndBytes || !bytes.read_at(size - tail_bytes, tail)) {
    fault = "the archive has no end of central directory record";
    return false;
  }
  // `at` is unsigned, so the test runs before the decrement and the body still sees 0. With a tail
  // of 100 bytes it starts at 78, the last place where a whole 22-byte record fits.
  for (uint64_t at = tail_bytes - kEndBytes + 1; at-- > 0;) {
    const uint8_t* end = tail.data() + at;
    if (le32(end) != kEndSignature) continue;
    const uint64_t end_offset = size - tail_bytes + at;
    // Directory lists offset, size and entries, the reverse of their order in the record, hence
    // the falling positions 16, 12 and 10.
    dir = Directory{le32(end + 16), le32(end + 12), le16(end + 10)};
    uint64_t limit = end_offset;
    // A field at its largest value says that the real number is in the zip64 end record. The
    // locator directly before the short record gives that record's position.
    if (dir.entries == 0xFFFF || dir.size == kWide || dir.offset == kWide) {
      uint8_t locator[kEnd64LocatorBytes];
      uint8_t end64[kEnd64Bytes];
      if (end_offset < kEnd64LocatorBytes ||
          !bytes.read_at(end_offset - kEnd64LocatorBytes, locator) ||
          le32(locator) != kEnd64LocatorSignature || !bytes.read_at(le64(locator + 8), end64) ||
          le32(end64) != kEnd64Signature) {
        fault = "the archive's zip64 end record cannot be read";
        return false;
      }
      limit = le64(locator + 8);
      dir = Directory{le64(end64 + 48), le64(end64 + 40), le64(end64 + 32)};
    }
    // The offset is compared first so that the subtraction cannot wrap. Passing this also bounds
    // dir.size by the archive's real size, which read_spans relies on when it allocates.
    if (dir.offset > limit || dir.size > limit - dir.offset) {
      fault = "the central directory lies outside the archive";
      return false;
    }
    return true;
  }
  fault = "the archive has no end of central directory record";
  return false;
}

// One entry's bytes in the archive: its local header up to the end of its data.
struct Span {
  uint64_t begin = 0;
  uint64_t end = 0;
  std::string name;
};

// The sizes and offset that a central record gives, wide ones from its zip64 field.
bool read_wide_fields(const uint8_t* extra, size_t extra_bytes, uint64_t& compressed,
                      uint64_t uncompressed, uint64_t& offset) {
  const bool wide_size = uncompressed == kWide;
  const bool wide_compressed = compressed == kWide;
  const bool wide_offset = offset == kWide;
  if (!wide_size && !wide_compressed && !wide_offset) return true;
  for (size_t at = 0; at + 4 <= extra_bytes;) {
    const uint16_t id = le16(extra + at);
    const size_t len = le16(extra + at + 2);
    if (at + 4 + len > extra_bytes) break;
    if (id == kZip64ExtraId) {
      const uint8_t* field = extra + at + 4;
      // The zip64 field holds 8 bytes for each value marked wide, in the order uncompressed,
      // compressed, offset. With only the compressed size and the offset wide, 16 bytes are needed
      // and the compressed size comes first. The uncompressed size is stepped over, as no span
      // depends on it.
      const size_t need = 8 * (wide_size + wide_compressed + wide_offset);
      if (len < need) return false;
      if (wide_size) field += 8;
      if (wide_compressed) {
        compressed = le64(field);
        field += 8;
      }
      if (wide_offset) offset = le64(field);
      return true;
    }
    at += 4 + len;
  }
  return false;
}

bool read_spans(const ArchiveBytes& bytes, const Directory& dir, std::vector<Span>& spans,
                std::string& fault) {
  // Allocating dir.size bytes is bounded because find_directory has placed the directory inside
  // the archive.
  std::vector<uint8_t> records(dir.size);
  if (!bytes.read_at(dir.offset, records)) {
    fault = "the central directory cannot be read";
    return false;
  }
  size_t at = 0;
  for (uint64_t i = 0; i < dir.entries; ++i) {
    // `at` never passes the end of `records`, so the subtraction cannot wrap. Each record takes at
    // least 46 bytes, so an inflated entry count runs out of records and fails here.
    if (records.size() - at < kCentralBytes || le32(&records[at]) != kCentralSignature) {
      fault = "the central directory is damaged";
      return false;
    }
    const uint8_t* rec = &records[at];
    const size_t name_bytes = le16(rec + 28);
    const size_t extra_bytes = le16(rec + 30);
    const size_t record_bytes = kCentralBytes + name_bytes + extra_bytes + le16(rec + 32);
    if (records.size() - at < record_bytes) {
      fault = "the central directory is damaged";
      return false;
    }
    Span span;
    span.name.assign(reinterpret_cast<const char*>(rec + kCentralBytes), name_bytes);
    uint64_t compressed = le32(rec + 20);
    uint64_t offset = le32(rec + 42);
    if (!read_wide_fields(rec + kCentralBytes + name_bytes, extra_bytes, compressed, le32(rec + 24),
                          offset)) {
      fault = "the zip64 sizes of " + span.name + " cannot be read";
      return false;
    }
    uint8_t local[kLocalBytes];
    if (!bytes.read_at(offset, local) || le32(local) != kLocalSignature) {
      fault = "the local header of " + span.name + " cannot be read";
      return false;
    }
    span.begin = offset;
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the central one. An entry at offset 0 with a 5-byte name, no extra field and 10
    // compressed bytes has its data at 35 and ends at 45.
    const uint64_t data = offset + kLocalBytes + le16(local + 26) + le16(local + 28);
    // A huge compressed size is held at UINT64_MAX instead of wrapping to a small end, so the
    // check below still refuses it.
    span.end = compressed > UINT64_MAX - data ? UINT64_MAX : data + compressed;
    if (span.end > dir.offset) {
      fault = "the data of " + span.name + " reaches into the central directory";
      return false;
    }
    spans.push_back(std::move(span));
    at += record_bytes;
  }
  return true;
}

}  // namespace

bool central_directory_offset(const ArchiveBytes& bytes, uint64_t& offset) {
  Directory dir;
  std::string fault;
  if (!find_directory(bytes, dir, fault)) return false;
  offset = dir.offset;
  return true;
}

std::string entry_layout_fault(const ArchiveBytes& bytes, uint64_t entries) {
  Directory dir;
  std::string fault;
  if (!find_directory(bytes, dir, fault)) return fault;
  // The entries checked here must be the ones libzip will unpack; another count means that the two
  // readings of the directory differ.
  if (dir.entries != entries) return "the central directory reads two ways";
  std::vector<Span> spans;
  spans.reserve(entries);
  if (!read_spans(bytes, dir, spans, fault)) return fault;
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // After sorting by begin, comparing neighbours is enough: if each span starts at or after the
  // previous end, no two can meet. Spans 0 to 45 and 45 to 80 pass, while a second one starting at
  // 40 is refused. Two records naming the same local header share a begin and fail too.
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      return "zip entries overlap: " + spans[i - 1].name + " holds bytes of " + spans[i].name;
    }
  }
  return {};
}

}  // namespace quillory::archive

/*
 * Writes a ZIP archive front to back: each entry is a local header followed by its data, and
 * finish adds the central directory built from entries_. All output goes through write, whose
 * running total written_ supplies the offsets the directory records. Small files are compressed
 * whole by prepare_file and placed by add_prepared, while begin_stored, write_stored and
 * end_stored stream a file uncompressed. Entries are added one after another, with nothing else
 * between the begin and end of a streamed one, and finish comes after the last.
 */
#include "archive/zip_writer.h"

#include <zlib.h>

#include <cerrno>

#include "archive/zip_entries.h"

namespace quillory::archive {
namespace {

constexpr size_t kBufferBytes = 8192;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeededZip64 = 45;
// The high byte 3 tells readers to take Unix mode bits from the upper half of the external
// attributes, where finish puts them.
constexpr uint16_t kVersionMadeBy = (3 << 8) | kVersionNeeded;  // Unix host
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kDosTime = 0x0000;
// Month 1 shifted left by 5 plus day 1 gives 0x21, and year 0 means 1980. With time and date
// fixed, the headers do not depend on the clock or on the files' times.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint32_t kModeFile = 0100644;
constexpr uint32_t kModeDir = 040755;
constexpr int kDeflateLevel = 6;

// Little-endian field writer for headers.
class Bytes {
 public:
  Bytes& u16(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  Bytes& u32(uint32_t v) {
    return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
  }
  Bytes& u64(uint64_t v) {
    return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
  }
  Bytes& text(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  // The view points into out_, so it holds only while this object lives and nothing more is
  // appended.
  std::span<const uint8_t> span() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

// The flag marks a name as UTF-8 and is left off for plain ASCII. In "é", the bytes C3 A9, the
// first byte already sets it. The cast matters because char may be signed, and C3 would then be
// negative and never reach 0x80.
uint16_t name_flags(std::string_view name) {
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return kFlagUtf8;
  }
  return 0;
}

// The fields that the local header and the central record share, from "version
// needed" to the extra-field length (always 0).
template <class E>
void put_common_fields(Bytes& h, const E& e) {
  // Using one function for both headers keeps them in agreement, which readers that compare them,
  // like open_zip, insist on. The CRC and sizes stand ahead of the data, so they must be known
  // before an entry's first data byte is written.
  h.u16(kVersionNeeded)
      .u16(name_flags(e.name))
      .u16(e.method)
      .u16(kDosTime)
      .u16(kDosDate)
      .u32(e.crc)
      .u32(static_cast<uint32_t>(e.compressed))
      .u32(static_cast<uint32_t>(e.size))
      .u16(static_cast<uint16_t>(e.name.size()))
      .u16(0);
}

// One compressor per thread, reset between files: starting a fresh one for every
// small note would cost more than compressing it.
struct Deflater {
  z_stream stream{};
  // Set only once deflateInit2 has succeeded, so the destructor, run when the thread ends, never
  // ends a stream that was not started.
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&stream);
  }
};

}  // namespace

std::expected<std::unique_ptr<ZipWriter>, std::string> ZipWriter::create(platform::Fs& fs,
                                                                         const std::string& path) {
  // An existing file is removed and created anew rather than reused. If the path is taken again in
  // between, the second attempt's error is returned instead of looping.
  auto file = fs.create_new(path, std::nullopt);
  if (!file && file.error().code == EEXIST) {
    if (auto removed = fs.remove_file(path); !removed) {
      return std::unexpected(removed.error().message());
    }
    file = fs.create_new(path, std::nullopt);
  }
  if (!file) return std::unexpected(file.error().message());
  return std::unique_ptr<ZipWriter>(new ZipWriter(fs, *file));
}

ZipWriter::ZipWriter(platform::Fs& fs, platform::FileHandle file) : fs_(fs), file_(file) {
  buffer_.reserve(kBufferBytes);
}

ZipWriter::~ZipWriter() { close(); }

void ZipWriter::close() {
  // A close error cannot matter here: a finished archive was synced before.
  if (open_) (void)fs_.close(file_);
  // Cleared so that the destructor does not close the handle a second time after an explicit
  // close.
  open_ = false;
}

std::expected<void, std::string> ZipWriter::flush() {
  auto written = fs_.write(
      file_, std::string_view(reinterpret_cast<const char*>(buffer_.data()), buffer_.size()));
  if (!written) return std::unexpected(written.error().message());
  buffer_.clear();
  return {};
}

std::expected<void, std::string> ZipWriter::write(std::span<const uint8_t> bytes) {
  // Counts bytes still waiting in buffer_ as well, so written_ is the archive position of the next
  // byte and not the file's current length.
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferBytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // The buffered bytes go out first to keep the order. With 8000 bytes waiting, a piece of 300
  // would make 8300, over 8192, so the 8000 are written and the 300 start a new buffer.
  if (auto r = flush(); !r) return r;
  if (bytes.size() < kBufferBytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Large pieces skip the buffer: copying them through it would only cost time.
  buffer_.assign(bytes.begin(), bytes.end());
  auto r = flush();
  buffer_.reserve(kBufferBytes);
  return r;
}

std::expected<void, std::string> ZipWriter::write_local_header(const Entry& e) {
  Bytes h;
  h.u32(0x04034b50);
  put_common_fields(h, e);
  h.text(e.name);
  return write(h.span());
}

std::expected<void, std::string> ZipWriter::add_dir(std::string_view name) {
  Entry e;
  e.name = std::string(name);
  e.offset = written_;
  e.method = kMethodStored;
  e.mode = kModeDir;
  if (auto r = write_local_header(e); !r) return r;
  entries_.push_back(std::move(e));
  return {};
}

// Uses none of the writer's members, only the calling thread's own compressor, so files can be
// prepared on several threads while one thread adds them.
std::expected<ZipWriter::PreparedFile, std::string> ZipWriter::prepare_file(
    std::span<const uint8_t> bytes) {
  thread_local Deflater d;
  if (!d.ready) {
    // Negative window bits select raw Deflate without the zlib header and trailer, which is the
    // form ZIP entries hold.
    if (deflateInit2(&d.stream, kDeflateLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
      return std::unexpected("cannot start the Deflate compressor");
    }
    d.ready = true;
  } else {
    deflateReset(&d.stream);
  }
  PreparedFile out;
  out.crc = static_cast<uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  out.size = bytes.size();
  // deflateBound gives the worst-case output size for this stream's settings, so a single deflate
  // call with Z_FINISH has room to complete. The buffer is cut down to the real length afterwards.
  out.deflated.resize(deflateBound(&d.stream, bytes.size()));
  d.stream.next_in = const_cast<Bytef*>(bytes.data());
  d.stream.avail_in = static_cast<uInt>(bytes.size());
  d.stream.next_out = out.deflated.data();
  d.stream.avail_out = static_cast<uInt>(out.deflated.size());
  if (deflate(&d.stream, Z_FINISH) != Z_STREAM_END) {
    return std::unexpected(d.stream.msg != nullptr ? d.stream.msg : "Deflate failed");
  }
  // The import refuses archives with a suspicious compression ratio, so a file that shrinks too
  // well is stored as it is. `deflated` is then empty, and add_prepared takes the data from the
  // original bytes.
  if (exceeds_zip_ratio(bytes.size(), d.stream.total_out)) {
    out.method = kMethodStored;
    out.deflated.clear();
  } else {
    out.method = kMethodDeflate;
    out.deflated.resize(d.stream.total_out);
  }
  return out;
}

// `bytes` must be the same content that prepare_file was given: it is written when the method is
// stored, and neither its size nor its CRC is checked again.
std::expected<void, ZipWriter::FileError> ZipWriter::add_prepared(std::string_view name,
                                                                  const PreparedFile& file,
                                                                  std::span<const uint8_t> bytes) {
  Entry e;
  e.name = std::string(name);
  e.offset = written_;
  e.crc = file.crc;
  e.size = file.size;
  e.mode = kModeFile;
  e.method = file.method;
  const std::span<const uint8_t> data =
      file.method == kMethodStored ? bytes : std::span<const uint8_t>(file.deflated);
  e.compressed = data.size();
  if (auto r = write_local_header(e); !r) {
    return std::unexpected(FileError{FileStage::kStart, std::move(r.error())});
  }
  if (auto r = write(data); !r) {
    return std::unexpected(FileError{FileStage::kWrite, std::move(r.error())});
  }
  // Listed only after header and data were both accepted, so the central directory never names an
  // entry whose writing failed.
  entries_.push_back(std::move(e));
  return {};
}

// Start with 0 and pass each result into the next call; the CRC of two pieces fed in turn equals
// that of the pieces joined.
uint32_t ZipWriter::crc_of(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

// The caller needs the size and CRC beforehand, for instance from a first pass over the file with
// crc_of, because the header carrying them goes out before the data.
std::expected<void, ZipWriter::FileError> ZipWriter::begin_stored(std::string_view name,
                                                                  uint64_t size, uint32_t crc) {
  Entry e;
  e.name = std::string(name);
  e.offset = written_;
  e.crc = crc;
  e.size = size;
  e.compressed = size;
  e.mode = kModeFile;
  e.method = kMethodStored;
  if (auto r = write_local_header(e); !r) {
    return std::unexpected(FileError{FileStage::kStart, std::move(r.error())});
  }
  streamed_ = std::move(e);
  streamed_bytes_ = 0;
  streamed_crc_ = 0;
  return {};
}

// Needs a begin_stored that succeeded, as streamed_ is read unchecked. The size is tested before
// writing: with 10 bytes announced and two pieces of 6, the second makes 12 and is refused without
// being written.
std::expected<void, ZipWriter::FileError> ZipWriter::write_stored(std::span<const uint8_t> bytes) {
  streamed_bytes_ += bytes.size();
  if (streamed_bytes_ > streamed_->size) {
    return std::unexpected(FileError{FileStage::kWrite, "the file grew while it was written"});
  }
  streamed_crc_ = crc_of(streamed_crc_, bytes);
  if (auto r = write(bytes); !r) {
    return std::unexpected(FileError{FileStage::kWrite, std::move(r.error())});
  }
  return {};
}

// streamed_ is emptied before the check, so the entry is over either way. A file that came out
// shorter, or with the same length but other content, fails the comparison and stays out of
// entries_.
std::expected<void, ZipWriter::FileError> ZipWriter::end_stored() {
  Entry e = std::move(*streamed_);
  streamed_.reset();
  if (streamed_bytes_ != e.size || streamed_crc_ != e.crc) {
    return std::unexpected(FileError{FileStage::kWrite, "the file changed while it was written"});
  }
  entries_.push_back(std::move(e));
  return {};
}

std::expected<void, ZipWriter::FileError> ZipWriter::add_file(std::string_view name,
                                                              std::span<const uint8_t> bytes) {
  auto prepared = prepare_file(bytes);
  if (!prepared) return std::unexpected(FileError{FileStage::kStart, std::move(prepared.error())});
  return add_prepared(name, *prepared, bytes);
}

std::expected<void, std::string> ZipWriter::finish() {
  const uint64_t cd_offset = written_;
  for (const Entry& e : entries_) {
    Bytes h;
    // Each record repeats the local header's fields and adds the entry's offset and its mode
    // shifted into the upper 16 bits: 0100644 is 0x81A4 and becomes 0x81A40000.
    h.u32(0x02014b50).u16(kVersionMadeBy);
    put_common_fields(h, e);
    h.u16(0)     // comment length
        .u16(0)  // disk number
        .u16(0)  // internal attributes
        .u32(e.mode << 16)
        .u32(static_cast<uint32_t>(e.offset))
        .text(e.name);
    if (auto r = write(h.span()); !r) return r;
  }
  const uint64_t cd_size = written_ - cd_offset;
  const uint64_t count = entries_.size();
  Bytes end;
  // More entries than the classic end record can count need the ZIP64 end records,
  // or readers would see a wrapped-around entry count.
  if (count > 0xFFFF) {
    const uint64_t zip64_offset = written_;
    // The 44 is the record's length without its first 12 bytes, the signature and this length
    // field itself: 56 - 12.
    end.u32(0x06064b50)
        .u64(44)
        .u16(kVersionMadeBy)
        .u16(kVersionNeededZip64)
        .u32(0)
        .u32(0)
        .u64(count)
        .u64(count)
        .u64(cd_size)
        .u64(cd_offset);
    // The locator must sit directly before the short end record, since readers look for it 20
    // bytes ahead of that record, as find_directory does.
    end.u32(0x07064b50).u32(0).u64(zip64_offset).u32(1);
  }
  // For 70000 entries the short record says 0xFFFF, which sends a reader to the zip64 record for
  // the real count.
  const uint16_t count16 = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
  end.u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(count16)
      .u16(count16)
      .u32(static_cast<uint32_t>(cd_size))
      .u32(static_cast<uint32_t>(cd_offset))
      .u16(0);
  return write(end.span());
}

std::expected<void, std::string> ZipWriter::sync() {
  if (auto r = fs_.sync(file_); !r) return std::unexpected(r.error().message());
  return {};
}

}  // namespace quillory::archive

// A ZIP archive writer for the vault export: entries go to a file through an 8192-byte
// buffer, one after another, and the central directory is written by finish().
//
// We write archives ourselves (with zlib) rather than through libzip because an entry
// must be compressed before we know whether it may stay compressed: an entry whose
// compression ratio would exceed what our own import accepts is stored instead, so
// every archive we write can be imported again.
//
// Every entry carries the time 1980-01-01 00:00, the Unix host id and a Unix mode;
// names holding non-ASCII bytes carry the UTF-8 flag. Thread rule: a writer belongs
// to one thread; prepare_file() may run on any number of threads at once, so that
// files can be compressed side by side and written in order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quillory::archive {

class ZipWriter {
 public:
  // Creates `path`, replacing a file left there (a ".part" file of an earlier,
  // failed export). Fails with the system's error text.
  // REQUIRES: `fs` outlives the writer.
  [[nodiscard]] static std::expected<std::unique_ptr<ZipWriter>, std::string> create(
      platform::Fs& fs, const std::string& path);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A stored folder entry; `name` ends with "/". Fails with the system's error text.
  [[nodiscard]] std::expected<void, std::string> add_dir(std::string_view name);

  // Where add_file failed: compressing and writing the header, or writing the data.
  enum class FileStage { kStart, kWrite };
  struct FileError {
    FileStage stage;
    std::string text;
  };
  // A file's data as it goes into the archive: Deflate (level 6), or stored when
  // Deflate would compress it past the import's ratio limit.
  struct PreparedFile {
    uint32_t crc = 0;
    uint64_t size = 0;
    uint16_t method = 0;
    std::vector<uint8_t> deflated;  // empty for a stored file
  };
  // Compresses `bytes`; fails with zlib's text. Safe on any thread.
  [[nodiscard]] static std::expected<PreparedFile, std::string> prepare_file(
      std::span<const uint8_t> bytes);
  // A file entry from prepare_file(bytes) and the same `bytes`.
  [[nodiscard]] std::expected<void, FileError> add_prepared(std::string_view name,
                                                            const PreparedFile& file,
                                                            std::span<const uint8_t> bytes);
  // A stored file entry of `size` bytes whose CRC-32 is `crc`, for a file too large
  // to hold in memory: begin_stored() writes its header, write_stored() its bytes in
  // pieces, end_stored() checks that exactly `size` bytes came and what they sum to.
  // No other entry may be added in between.
  [[nodiscard]] std::expected<void, FileError> begin_stored(std::string_view name, uint64_t size,
                                                            uint32_t crc);
  [[nodiscard]] std::expected<void, FileError> write_stored(std::span<const uint8_t> bytes);
  [[nodiscard]] std::expected<void, FileError> end_stored();
  // The CRC-32 of `bytes` continuing from `crc` (0 to start).
  static uint32_t crc_of(uint32_t crc, std::span<const uint8_t> bytes);

  // prepare_file() and add_prepared() in one step.
  [[nodiscard]] std::expected<void, FileError> add_file(std::string_view name,
                                                        std::span<const uint8_t> bytes);

  // Writes the central directory (the buffer may still hold part of it).
  [[nodiscard]] std::expected<void, std::string> finish();
  [[nodiscard]] std::expected<void, std::string> flush();
  // Flushes the file's data and metadata to the disk.
  [[nodiscard]] std::expected<void, std::string> sync();
  // Closes the file; later calls must not write. Safe to call more than once.
  void close();

 private:
  struct Entry {
    std::string name;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint16_t method = 0;
    uint32_t mode = 0;
  };

  ZipWriter(platform::Fs& fs, platform::FileHandle file);
  [[nodiscard]] std::expected<void, std::string> write(std::span<const uint8_t> bytes);
  [[nodiscard]] std::expected<void, std::string> write_local_header(const Entry& entry);

  platform::Fs& fs_;
  platform::FileHandle file_;
  bool open_ = true;
  // The stored entry being written, with the bytes and CRC of its data so far.
  std::optional<Entry> streamed_;
  uint64_t streamed_bytes_ = 0;
  uint32_t streamed_crc_ = 0;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;  // bytes handed to write(), buffered or not
  std::vector<Entry> entries_;
};

}  // namespace quillory::archive

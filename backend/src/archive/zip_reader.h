// Opening ZIP archives from the host and streaming an entry's data with a hard cap.
//
// libzip keeps inflating past the size an entry declares, so stream_entry counts the
// bytes that actually come out and stops as soon as there is one byte too many.
// Thread rule: an archive and its open entries belong to one thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "archive/libzip.h"
#include "archive/zip_layout.h"
#include "platform/fs.h"

namespace quillory::archive {

struct ZipDiscard {
  void operator()(zip_t* archive) const { libzip().discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const { libzip().fclose(file); }
};
using ZipEntryFile = std::unique_ptr<zip_file_t, ZipFileClose>;

// The archive's file itself, read through `fs` both for the checks libzip does not
// make and by libzip (see open_zip). Headers are a few dozen bytes each, so the file
// is read in blocks and small reads are served from the last block read; the central
// directory, once held, stays in memory whole. Thread rule: one thread at a time.
class FileBytes final : public ArchiveBytes {
 public:
  // Takes over `file`, a handle of `fs` open for reading, and closes it when destroyed.
  FileBytes(platform::Fs& fs, platform::FileHandle file);
  ~FileBytes() override;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, std::span<uint8_t> out) const override;
  // Up to out.size() bytes from `offset`; 0 at the end.
  [[nodiscard]] platform::FsResult<size_t> read_some(uint64_t offset, std::span<char> out) const;
  // Reads the central directory and what follows it in one read and keeps it, when
  // the end record can be found and the directory is of a size worth holding.
  void hold_directory();

 private:
  // Bytes of the file from `start`, in memory.
  struct Held {
    uint64_t start = 0;
    std::vector<char> bytes;
    bool covers(uint64_t offset) const { return offset >= start && offset - start < bytes.size(); }
  };
  // Up to out.size() bytes from `offset` out of `held`, which covers it.
  static size_t copy_out(const Held& held, uint64_t offset, std::span<char> out);

  platform::Fs& fs_;
  const platform::FileHandle file_;
  uint64_t size_ = 0;
  mutable Held block_;  // the last block read
  Held directory_;      // the central directory to the end of the file, once held
};

// An open archive and its file, which both read the same file through one open. The
// archive reads through `bytes`, so it is declared last: it goes first.
struct OpenedZip {
  std::unique_ptr<FileBytes> bytes;
  ZipArchive archive;
};

struct ZipOpenError {
  bool file_failed = false;  // the host file could not be opened (else: not a ZIP archive)
  std::string text;          // the system's or libzip's message
};

// Opens the file read-only through `fs` and reads its central directory.
[[nodiscard]] std::expected<OpenedZip, ZipOpenError> open_zip(platform::Fs& fs,
                                                              const std::string& path);

enum class EntryStream {
  kDone,
  kReadFailed,  // `error`: libzip's text (damaged data, CRC-32 mismatch)
  kOverflow,    // more bytes came out than the entry declares
  kStopped,     // the sink answered false
};

struct EntryStreamResult {
  EntryStream status = EntryStream::kDone;
  std::string error;
};

// Hands the entry's data to `sink` in pieces of at most `chunk_bytes`.
EntryStreamResult stream_entry(zip_file_t* file, uint64_t declared_size, size_t chunk_bytes,
                               const std::function<bool(std::span<const uint8_t>)>& sink);

}  // namespace quillory::archive

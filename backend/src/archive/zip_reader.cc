#include "archive/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "archive/zip_entries.h"
#include "storage/storage_error.h"

namespace quillory::archive {

FileBytes::FileBytes(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && st.st_size > 0) size_ = static_cast<uint64_t>(st.st_size);
}

FileBytes::~FileBytes() { ::close(fd_); }

bool FileBytes::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return false;
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n =
        ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::expected<OpenedZip, ZipOpenError> open_zip(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(ZipOpenError{true, storage::errno_text(errno)});
  // libzip closes the descriptor it gets; the checks of our own read through a copy.
  auto bytes = std::make_unique<FileBytes>(fd);
  const int zip_fd = ::dup(fd);
  if (zip_fd < 0) return std::unexpected(ZipOpenError{true, storage::errno_text(errno)});
  int code = 0;
  // The stricter checks compare every local header with its central record: an
  // archive whose two headers disagree about an entry is refused before anything of
  // it is read, rather than unpacked by whichever of them a reader trusts.
  zip_t* archive = zip_fdopen(zip_fd, ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (archive == nullptr) {
    ::close(zip_fd);  // zip_fdopen keeps the descriptor only on success
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(ZipOpenError{false, std::move(text)});
  }
  return OpenedZip{ZipArchive(archive), std::move(bytes)};
}

EntryStreamResult stream_entry(zip_file_t* file, uint64_t declared_size, size_t chunk_bytes,
                               const std::function<bool(std::span<const uint8_t>)>& sink) {
  // Not zero-filled: clearing a chunk for every small entry costs more than the entry.
  auto chunk = std::make_unique_for_overwrite<uint8_t[]>(chunk_bytes);
  uint64_t seen = 0;
  while (true) {
    // Ask for at most one byte past the declared size: that byte is enough to tell
    // that the entry lies, and nothing more of it is inflated.
    const uint64_t room = declared_size - std::min(seen, declared_size) + 1;
    const zip_int64_t n = zip_fread(file, chunk.get(), std::min<uint64_t>(chunk_bytes, room));
    if (n < 0) return EntryStreamResult{EntryStream::kReadFailed, zip_file_error_text(file)};
    if (n == 0) return EntryStreamResult{};
    seen += static_cast<uint64_t>(n);
    if (seen > declared_size) return EntryStreamResult{EntryStream::kOverflow, {}};
    if (!sink(std::span<const uint8_t>(chunk.get(), static_cast<size_t>(n)))) {
      return EntryStreamResult{EntryStream::kStopped, {}};
    }
  }
}

}  // namespace quillory::archive

#include "archive/zip_reader.h"

#include <algorithm>
#include <memory>

#include "archive/zip_entries.h"

namespace quillory::archive {
namespace {

// What one read of the file takes in for the small reads after it.
constexpr size_t kBlockBytes = 256 * 1024;
// A central directory up to this size is read and held whole (ample for the entry
// counts the import allows).
constexpr uint64_t kHeldDirectoryBytes = 64 * 1024 * 1024;

// What libzip reads the archive through: a place in the file that `bytes` reads.
struct SourceState {
  explicit SourceState(const FileBytes& file) : bytes(file) { libzip().error_init(&error); }
  ~SourceState() { libzip().error_fini(&error); }
  const FileBytes& bytes;
  uint64_t position = 0;
  zip_error_t error;
};

zip_int64_t read_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* state = static_cast<SourceState*>(userdata);
  const uint64_t size = state->bytes.size();
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      state->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      const uint64_t want = std::min<uint64_t>(len, size - std::min(state->position, size));
      uint64_t done = 0;
      while (done < want) {
        auto n = state->bytes.read_some(state->position + done,
                                        std::span<char>(out + done, want - done));
        if (!n) {
          libzip().error_set(&state->error, ZIP_ER_READ, n.error().code);
          return -1;
        }
        if (*n == 0) break;
        done += *n;
      }
      state->position += done;
      return static_cast<zip_int64_t>(done);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) {
        libzip().error_set(&state->error, ZIP_ER_INVAL, 0);
        return -1;
      }
      auto* st = static_cast<zip_stat_t*>(data);
      libzip().stat_init(st);
      st->size = size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return libzip().error_to_data(&state->error, data, len);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t at =
          libzip().source_seek_compute_offset(state->position, size, data, len, &state->error);
      if (at < 0) return -1;
      state->position = static_cast<uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(state->position);
    case ZIP_SOURCE_FREE:
      delete state;
      return 0;
    case ZIP_SOURCE_SUPPORTS: {
      zip_int64_t commands = 0;
      for (const zip_source_cmd_t c :
           {ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS}) {
        commands |= ZIP_SOURCE_MAKE_COMMAND_BITMASK(c);
      }
      return commands;
    }
    default:
      libzip().error_set(&state->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

std::string zip_error_text(zip_error_t& error) {
  std::string text = libzip().error_strerror(&error);
  libzip().error_fini(&error);
  return text;
}

}  // namespace

FileBytes::FileBytes(platform::Fs& fs, platform::FileHandle file) : fs_(fs), file_(file) {
  if (auto st = fs_.stat_handle(file_)) size_ = st->size;
}

// Nothing is left to lose at the close of a read.
FileBytes::~FileBytes() { (void)fs_.close(file_); }

size_t FileBytes::copy_out(const Held& held, uint64_t offset, std::span<char> out) {
  const size_t at = static_cast<size_t>(offset - held.start);
  const size_t n = std::min(out.size(), held.bytes.size() - at);
  std::copy_n(held.bytes.data() + at, n, out.data());
  return n;
}

platform::FsResult<size_t> FileBytes::read_some(uint64_t offset, std::span<char> out) const {
  if (out.empty()) return 0;
  if (directory_.covers(offset)) return copy_out(directory_, offset, out);
  if (block_.covers(offset)) return copy_out(block_, offset, out);
  // A read as large as a block gains nothing from one.
  if (out.size() >= kBlockBytes) return fs_.read_at_offset(file_, offset, out);
  block_.bytes.resize(kBlockBytes);
  auto n = fs_.read_at_offset(file_, offset, block_.bytes);
  if (!n) {
    block_.bytes.clear();
    return n;
  }
  block_.start = offset;
  block_.bytes.resize(*n);
  if (*n == 0) return 0;
  return copy_out(block_, offset, out);
}

void FileBytes::hold_directory() {
  uint64_t offset = 0;
  if (!central_directory_offset(*this, offset) || offset >= size_ ||
      size_ - offset > kHeldDirectoryBytes) {
    return;
  }
  Held held{offset, std::vector<char>(static_cast<size_t>(size_ - offset))};
  // A short or failed read leaves the directory to the block reads.
  auto n = fs_.read_at_offset(file_, offset, held.bytes);
  if (!n || *n != held.bytes.size()) return;
  directory_ = std::move(held);
}

bool FileBytes::read_at(uint64_t offset, std::span<uint8_t> out) const {
  if (offset > size_ || out.size() > size_ - offset) return false;
  size_t done = 0;
  while (done < out.size()) {
    auto n = read_some(offset + done, std::span<char>(reinterpret_cast<char*>(out.data()) + done,
                                                      out.size() - done));
    if (!n || *n == 0) return false;
    done += *n;
  }
  return true;
}

std::expected<OpenedZip, ZipOpenError> open_zip(platform::Fs& fs, const std::string& path) {
  std::string unloaded;
  if (load_libzip(unloaded) == nullptr) return std::unexpected(ZipOpenError{false, unloaded});
  auto file = fs.open_read(path);
  if (!file) return std::unexpected(ZipOpenError{true, file.error().message()});
  // libzip reads through the same open as the checks of our own.
  auto bytes = std::make_unique<FileBytes>(fs, *file);
  bytes->hold_directory();
  zip_error_t error;
  libzip().error_init(&error);
  auto state = std::make_unique<SourceState>(*bytes);
  zip_source_t* source = libzip().source_function_create(read_source, state.get(), &error);
  if (source == nullptr) return std::unexpected(ZipOpenError{false, zip_error_text(error)});
  state.release();  // the source frees it
  // The stricter checks compare every local header with its central record: an
  // archive whose two headers disagree about an entry is refused before anything of
  // it is read, rather than unpacked by whichever of them a reader trusts.
  zip_t* archive = libzip().open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (archive == nullptr) {
    libzip().source_free(source);  // the archive owns the source only once it is open
    return std::unexpected(ZipOpenError{false, zip_error_text(error)});
  }
  libzip().error_fini(&error);
  return OpenedZip{std::move(bytes), ZipArchive(archive)};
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
    const zip_int64_t n = libzip().fread(file, chunk.get(), std::min<uint64_t>(chunk_bytes, room));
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

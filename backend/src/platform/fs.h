// Fs: the one seam between Quillory and the host file system. Everything that
// touches files receives an `Fs&` from its owner (main builds a PosixFs) and never
// reaches for the OS itself, so a test can hand in a FaultyFs and fail any step.
//
// Thread rule: every implementation is safe to call from many threads at once.
// A file handle is not shared: one thread uses it from open to close. A folder
// handle may serve calls inside it from many threads at once; one thread closes it.
//
// Errors: an FsError holding the errno value of the failed call and the path it
// was about. `message()` is the system text "strerror (os error N)".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::platform {

// The operating system's message for `err`, then " (os error N)".
std::string errno_text(int err);

// True for the name of a temporary sibling that Fs::write_atomic creates (".{name}.tmp-"
// and 16 hex digits), which a write killed half way leaves behind.
bool is_write_atomic_temp_name(std::string_view name);

struct FsError {
  int code = 0;      // errno value
  std::string path;  // the path the failed call was about
  std::string message() const { return errno_text(code); }
};

template <class T>
using FsResult = std::expected<T, FsError>;

enum class FileType { kRegular, kDirectory, kSymlink, kOther, kUnknown };

// Seconds and nanoseconds since the Unix epoch (secs may be negative).
struct FsTime {
  int64_t secs = 0;
  uint32_t nanos = 0;
};

struct FileStat {
  FileType type = FileType::kUnknown;
  uint64_t size = 0;
  uint32_t mode = 0;  // permission bits (07777)
  FsTime created;     // birth time where the file system records it, else modified
  FsTime modified;
  FsTime accessed;
  // Which file this is: two names lead to one file when both are equal.
  uint64_t device = 0;
  uint64_t inode = 0;
};

struct DirEntry {
  std::string name;
  // What the enumeration said; kUnknown when the file system does not say.
  FileType type = FileType::kUnknown;
};

// An open file. Only the Fs that opened it may use it; close it exactly once.
struct FileHandle {
  int id = -1;
};

// A folder opened as a handle, with the path it was opened at: the path only names it
// in errors and records, every call on it goes through the handle.
struct OpenDir {
  FileHandle handle;
  std::string path;
};

// Learns what the application stages or sets aside while it writes (temporary
// siblings, staging folders), so that what a run killed half way leaves can be
// removed later by this record alone, never by what a name looks like
// (leftover_journal.h keeps one). Thread rule: safe from many threads.
class LeftoverRecorder {
 public:
  virtual ~LeftoverRecorder() = default;
  // `path` is about to be created.
  virtual void staged(std::string_view path) = 0;
  // What was staged at `path` is gone from there, or the application keeps it as its own.
  virtual void settled(std::string_view path) = 0;
};

enum class RenameMode {
  kReplace,    // an existing file at the target is replaced
  kNoReplace,  // an existing entry at the target fails with EEXIST
  // Both entries must exist (folders too) and swap their names in one step, so that
  // no moment sees either name missing. EINVAL where the file system cannot.
  kExchange,
};

class Fs {
 public:
  virtual ~Fs() = default;

  // --- primitives: each is one system call, so a wrapper can fail any step ---
  // Never waits: a pipe without a writer opens at once and reads as empty.
  [[nodiscard]] virtual FsResult<FileHandle> open_read(std::string_view path) = 0;
  // As open_read, but a symbolic link as the last component fails with ELOOP
  // instead of being followed.
  [[nodiscard]] virtual FsResult<FileHandle> open_read_no_link(std::string_view path) = 0;
  // Creates a new file for writing that must not exist yet (EEXIST otherwise).
  // With `exact_mode` the file gets exactly those permission bits, else 0666
  // under the process umask.
  [[nodiscard]] virtual FsResult<FileHandle> create_new(std::string_view path,
                                                        std::optional<uint32_t> exact_mode) = 0;
  // Reads up to buffer.size() bytes; 0 means end of file.
  [[nodiscard]] virtual FsResult<size_t> read(FileHandle h, std::span<char> buffer) = 0;
  // As read, from `offset` on, leaving the handle's own position where it is.
  [[nodiscard]] virtual FsResult<size_t> read_at_offset(FileHandle h, uint64_t offset,
                                                        std::span<char> buffer) = 0;
  // Writes every byte (retrying short writes) or fails.
  [[nodiscard]] virtual FsResult<void> write(FileHandle h, std::string_view bytes) = 0;
  [[nodiscard]] virtual FsResult<void> sync(FileHandle h) = 0;
  // Releases the handle even when it reports an error.
  [[nodiscard]] virtual FsResult<void> close(FileHandle h) = 0;
  [[nodiscard]] virtual FsResult<void> rename(std::string_view from, std::string_view to,
                                              RenameMode mode) = 0;
  // Makes the directory's entries (a rename into it) durable.
  [[nodiscard]] virtual FsResult<void> sync_dir(std::string_view path) = 0;
  // Writes everything still unwritten on the file system that holds the open file
  // or folder `h` to the disk; fails when writing anything there back has failed
  // since `h` was opened.
  [[nodiscard]] virtual FsResult<void> sync_file_system(FileHandle h) = 0;
  // Starts writing the file's data to the disk and returns without waiting, so that a
  // later sync (of the file or its file system) finds it written already. It makes
  // nothing durable, so there is nothing to fail: a file system that cannot does
  // nothing, and the sync writes the data as it would have.
  virtual void start_write_back(FileHandle h) { (void)h; }
  // Gives the file at `from` a second name `to` (which must not exist yet); both
  // names then share one file, its content and times.
  [[nodiscard]] virtual FsResult<void> hard_link(std::string_view from, std::string_view to) = 0;
  // Removes a file or symbolic link (never a folder).
  [[nodiscard]] virtual FsResult<void> remove_file(std::string_view path) = 0;
  // Removes an empty folder.
  [[nodiscard]] virtual FsResult<void> remove_dir(std::string_view path) = 0;
  // Creates one folder; EEXIST when anything exists there.
  [[nodiscard]] virtual FsResult<void> create_dir(std::string_view path) = 0;
  // The entries of a folder without "." and "..", in enumeration order.
  [[nodiscard]] virtual FsResult<std::vector<DirEntry>> list_dir(std::string_view path) = 0;
  // Follows symbolic links.
  [[nodiscard]] virtual FsResult<FileStat> stat(std::string_view path) = 0;
  // Describes a symbolic link itself.
  [[nodiscard]] virtual FsResult<FileStat> lstat(std::string_view path) = 0;
  // The absolute path with every link, "." and ".." resolved; the path must exist.
  [[nodiscard]] virtual FsResult<std::string> canonical(std::string_view path) = 0;
  // Opens the file that an advisory lock is taken on, creating it when missing;
  // a symbolic link there is refused (ELOOP). Closing the handle drops its lock.
  [[nodiscard]] virtual FsResult<FileHandle> open_lock_file(std::string_view path) = 0;
  // Takes the exclusive advisory lock on `h` without waiting: false while another
  // open of the same file holds it, in this process or another.
  [[nodiscard]] virtual FsResult<bool> try_lock(FileHandle h) = 0;

  // --- calls inside a folder opened as a handle: the name given is never followed
  // when it is a symbolic link (ELOOP, or ENOTDIR where a folder is asked for), so a
  // link swapped in after a check cannot carry the call elsewhere ---
  // Opens the folder at `path`, following links on the way: the caller's own root.
  [[nodiscard]] virtual FsResult<FileHandle> open_dir(std::string_view path) = 0;
  [[nodiscard]] virtual FsResult<FileHandle> open_dir_at(FileHandle dir, std::string_view name) = 0;
  // As open_read, inside `dir`.
  [[nodiscard]] virtual FsResult<FileHandle> open_read_at(FileHandle dir,
                                                          std::string_view name) = 0;
  // As create_new, inside `dir`.
  [[nodiscard]] virtual FsResult<FileHandle> create_new_at(FileHandle dir, std::string_view name,
                                                           std::optional<uint32_t> exact_mode) = 0;
  // Opens the file for writing at its end, creating it (0666 under the umask) when missing.
  [[nodiscard]] virtual FsResult<FileHandle> open_append_at(FileHandle dir,
                                                            std::string_view name) = 0;
  // As open_lock_file, inside `dir`.
  [[nodiscard]] virtual FsResult<FileHandle> open_lock_file_at(FileHandle dir,
                                                               std::string_view name) = 0;
  [[nodiscard]] virtual FsResult<void> create_dir_at(FileHandle dir, std::string_view name) = 0;
  [[nodiscard]] virtual FsResult<void> rename_at(FileHandle from_dir, std::string_view from,
                                                 FileHandle to_dir, std::string_view to,
                                                 RenameMode mode) = 0;
  // As hard_link, inside the two folders; a link at `from` is linked itself.
  [[nodiscard]] virtual FsResult<void> hard_link_at(FileHandle from_dir, std::string_view from,
                                                    FileHandle to_dir, std::string_view to) = 0;
  // Removes a file or link (`folder` false) or an empty folder (`folder` true).
  [[nodiscard]] virtual FsResult<void> remove_at(FileHandle dir, std::string_view name,
                                                 bool folder) = 0;
  // Describes the entry itself, a link as a link.
  [[nodiscard]] virtual FsResult<FileStat> lstat_at(FileHandle dir, std::string_view name) = 0;
  // Describes the open file or folder.
  [[nodiscard]] virtual FsResult<FileStat> stat_handle(FileHandle h) = 0;
  // The entries of the open folder, as list_dir gives them.
  [[nodiscard]] virtual FsResult<std::vector<DirEntry>> list_dir_at(FileHandle dir) = 0;

  // --- composed operations, built only from the primitives above ---

  // True when anything (a dangling link too) exists at `path`.
  bool exists(std::string_view path);
  // True when `path` is a folder or a link that leads to one.
  bool is_dir(std::string_view path);
  // The whole file. Fails with EFBIG when it holds more than `max_bytes`. A caller
  // that knows the size (from a stat just made) passes it as `size_hint`: the file
  // is then read straight into a text of that size, not through a buffer into a
  // text that grows (which copies a file of many megabytes several times over).
  [[nodiscard]] FsResult<std::string> read_file(std::string_view path,
                                                uint64_t max_bytes = UINT64_MAX,
                                                uint64_t size_hint = 0);
  // As read_file, but a symbolic link at `path` fails with ELOOP: for readers whose
  // file could have been swapped for a link to something outside their folder.
  [[nodiscard]] FsResult<std::string> read_file_no_link(std::string_view path);
  // Hands the file to `sink` in pieces of at most `chunk_size` bytes until the end
  // or until `sink` answers false. A failed read names `path`.
  [[nodiscard]] FsResult<void> read_chunks(std::string_view path, size_t chunk_size,
                                           const std::function<bool(std::string_view)>& sink);
  // Replaces the file with `bytes` so that a crash at any point leaves either the
  // complete old file or the complete new one. An existing file keeps its mode.
  // REQUIRES: the parent folder exists.
  [[nodiscard]] FsResult<void> write_atomic(std::string_view path, std::string_view bytes);
  // The first half of write_atomic, for writers that replace many files at once and
  // make them durable together: writes `bytes` to a new temporary sibling of `path`
  // (named as write_atomic names its own, keeping the mode of the file at `path`),
  // flushed to disk only with `sync_data`, and answers the sibling's path. The caller
  // renames it over `path` once it is durable, or removes it.
  // REQUIRES: the parent folder exists.
  [[nodiscard]] FsResult<std::string> write_temp_sibling(std::string_view path,
                                                         std::string_view bytes, bool sync_data);
  // Creates the folder and every missing ancestor; an existing folder is success.
  [[nodiscard]] FsResult<void> create_dirs(std::string_view path);
  // Removes the entry and, for a folder, everything below it. Symbolic links are
  // removed themselves and never entered. Stops at the first failure.
  [[nodiscard]] FsResult<void> remove_all(std::string_view path);

  // For what the caller staged itself (a temporary sibling it renames later, a staging
  // folder): renames it to `to` and settles its record; removes it whole (as
  // remove_all) and settles its record once it is gone.
  [[nodiscard]] FsResult<void> rename_staged(std::string_view staged, std::string_view to,
                                             RenameMode mode);
  [[nodiscard]] FsResult<void> remove_staged(std::string_view staged);

  // The folder `rel` below the open folder `root`, opened one name at a time without
  // following a link anywhere on the way; with `create`, missing folders are made.
  // `rel` holds names only (empty for `root` itself; "." and ".." fail with EINVAL).
  // The new handle is the caller's to close.
  [[nodiscard]] FsResult<OpenDir> open_dir_below(const OpenDir& root, std::string_view rel,
                                                 bool create);
  // As above, from the folder at `root` (opened following its own links).
  [[nodiscard]] FsResult<OpenDir> open_dir_below(std::string_view root, std::string_view rel,
                                                 bool create);
  // The whole regular file `name` of `dir`. A folder fails with EISDIR, a pipe, socket
  // or device with EINVAL (it might never end); more than `max_bytes` with EFBIG.
  [[nodiscard]] FsResult<std::string> read_file_at(const OpenDir& dir, std::string_view name,
                                                   uint64_t max_bytes = UINT64_MAX);
  // write_temp_sibling inside `dir`: answers the new file's name there. Without
  // `sync_data` the file's writing back is started (start_write_back) before it closes.
  [[nodiscard]] FsResult<std::string> write_temp_at(const OpenDir& dir, std::string_view name,
                                                    std::string_view bytes, bool sync_data);
  // write_atomic inside `dir`: the temporary sibling renamed over `name`, `dir` synced.
  [[nodiscard]] FsResult<void> write_atomic_at(const OpenDir& dir, std::string_view name,
                                               std::string_view bytes);
  // remove_all inside `dir`: nothing below `name` is reached through a link.
  [[nodiscard]] FsResult<void> remove_all_at(const OpenDir& dir, std::string_view name);
  // rename_staged and remove_staged inside open folders: `staged` is a name in `from`
  // (or `dir`) that the caller staged itself (write_temp_at, a staging folder).
  [[nodiscard]] FsResult<void> rename_staged_at(const OpenDir& from, std::string_view staged,
                                                const OpenDir& to, std::string_view name,
                                                RenameMode mode);
  [[nodiscard]] FsResult<void> remove_staged_at(const OpenDir& dir, std::string_view staged);

  // Where this Fs records what writes stage (a recorder that forgets everything
  // unless one was set). REQUIRES: `recorder` outlives every call made while it is
  // set (set null to detach it).
  LeftoverRecorder& leftovers();
  void set_leftover_recorder(LeftoverRecorder* recorder) { recorder_.store(recorder); }
  LeftoverRecorder* leftover_recorder() const { return recorder_.load(); }

 private:
  [[nodiscard]] FsResult<std::string> read_all(FsResult<FileHandle> handle, std::string_view path,
                                               uint64_t max_bytes, uint64_t size_hint);
  [[nodiscard]] FsResult<std::string> read_sized(FileHandle handle, std::string_view path,
                                                 uint64_t max_bytes, uint64_t size_hint);
  [[nodiscard]] FsResult<void> read_handle(FileHandle handle, std::string_view path,
                                           size_t chunk_size,
                                           const std::function<bool(std::string_view)>& sink);
  // The mode a replacement of `existing` keeps (none for a new file), or the failure.
  [[nodiscard]] FsResult<std::optional<uint32_t>> kept_mode(FsResult<FileStat> existing);

  std::atomic<LeftoverRecorder*> recorder_{nullptr};
};

// Closes an open folder when it goes out of scope.
class DirCloser {
 public:
  DirCloser(Fs& fs, FileHandle handle) : fs_(fs), handle_(handle) {}
  ~DirCloser() { (void)fs_.close(handle_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  Fs& fs_;
  FileHandle handle_;
};

// An open folder that closes with the object when it owns its handle; one lent by a
// longer-lived holder (a folder kept open for many calls) stays open.
class HeldDir {
 public:
  HeldDir(Fs& fs, OpenDir dir, bool owned) : fs_(&fs), dir_(std::move(dir)), owned_(owned) {}
  HeldDir(HeldDir&& other) noexcept
      : fs_(other.fs_), dir_(std::move(other.dir_)), owned_(other.owned_) {
    other.owned_ = false;
  }
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  HeldDir& operator=(HeldDir&&) = delete;
  ~HeldDir() {
    if (owned_) (void)fs_->close(dir_.handle);
  }
  const OpenDir& operator*() const { return dir_; }
  const OpenDir* operator->() const { return &dir_; }

 private:
  Fs* fs_;
  OpenDir dir_;
  bool owned_;
};

// The non-empty texts between "/" separators, in order ("." and ".." included).
std::vector<std::string_view> path_parts(std::string_view path);

// `dir` and `name` joined by exactly one "/" (none is added after a `dir` that ends
// in one); an empty `dir` gives `name` alone. "/" is the only separator: a "\" is
// part of a name.
std::string join_path(std::string_view dir, std::string_view name);

// An absolute path with every existing part resolved through its links and the part
// that does not exist yet appended as written, "." and ".." taken out: where a write
// to `path` would land. REQUIRES: `path` begins with "/".
std::string resolve_path(Fs& fs, std::string_view path);

// The temporary sibling name that write_atomic would give a new file beside `name`
// (".{name}.tmp-" and 16 random hex digits).
std::string temp_sibling_name(std::string_view name);

// True when `path` is `root` or lies below it at a "/" boundary: "/v" holds "/v" and
// "/v/a" but not "/vault"; "/" holds every absolute path. An empty root or path holds
// nothing (an unknown folder must never read as "everywhere"). Both must be in
// normal form (no "//", ".", ".." or trailing "/"), as normalize_path and
// resolve_path give them: the test compares texts and asks the file system nothing.
bool is_within(std::string_view root, std::string_view path);

}  // namespace quillory::platform

// The only file of the back-end that includes POSIX headers.
#include "platform/posix_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quillory::platform {
namespace {

std::unexpected<FsError> fail(std::string_view path, int err = errno) {
  return std::unexpected(FsError{err, std::string(path)});
}

// A NUL inside a path would silently cut it short at the system call, so such a
// path is refused before any call is made.
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

FileType type_of_mode(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return FileType::kRegular;
    case S_IFDIR:
      return FileType::kDirectory;
    case S_IFLNK:
      return FileType::kSymlink;
    default:
      return FileType::kOther;
  }
}

FsTime time_of(const struct statx_timestamp& t) { return FsTime{t.tv_sec, t.tv_nsec}; }

FsResult<FileStat> do_statx(int dir, std::string_view path, int flags) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  struct statx sx {};
  if (::statx(dir, p.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return fail(path);
  }
  FileStat st;
  st.type = type_of_mode(sx.stx_mode);
  st.size = sx.stx_size;
  st.mode = sx.stx_mode & 07777;
  st.modified = time_of(sx.stx_mtime);
  st.accessed = time_of(sx.stx_atime);
  st.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
  st.inode = sx.stx_ino;
  // Not every file system records a birth time; the modification time is the
  // closest stand-in then.
  st.created = (sx.stx_mask & STATX_BTIME) ? time_of(sx.stx_btime) : st.modified;
  return st;
}

FileType type_of_entry(unsigned char d_type) {
  switch (d_type) {
    case DT_REG:
      return FileType::kRegular;
    case DT_DIR:
      return FileType::kDirectory;
    case DT_LNK:
      return FileType::kSymlink;
    case DT_UNKNOWN:
      return FileType::kUnknown;
    default:
      return FileType::kOther;
  }
}

// The entries of an open directory stream, without "." and "..".
FsResult<std::vector<DirEntry>> read_entries(DIR* dir, std::string_view path) {
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    const struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) return fail(path);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(DirEntry{std::string(name), type_of_entry(e->d_type)});
  }
  return out;
}

// renameat2 in every mode, between two folders given as descriptors (or AT_FDCWD).
FsResult<void> rename_in(int from_dir, std::string_view from, int to_dir, std::string_view to,
                         RenameMode mode) {
  if (has_nul(from)) return fail(from, EINVAL);
  if (has_nul(to)) return fail(to, EINVAL);
  const std::string f(from), t(to);
  if (mode == RenameMode::kExchange) {
    if (::renameat2(from_dir, f.c_str(), to_dir, t.c_str(), RENAME_EXCHANGE) == 0) return {};
    // Either name may be the missing one.
    const int err = errno;
    struct stat st {};
    return fail(
        err == ENOENT && ::fstatat(from_dir, f.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? to : from,
        err);
  }
  if (mode == RenameMode::kNoReplace) {
    if (::renameat2(from_dir, f.c_str(), to_dir, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Some file systems lack the flag; the check below is then the best we can do.
    if (errno != EINVAL) return fail(errno == EEXIST ? to : from);
    struct stat st {};
    if (::fstatat(to_dir, t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return fail(to, EEXIST);
  }
  if (::renameat(from_dir, f.c_str(), to_dir, t.c_str()) != 0) return fail(from);
  return {};
}

// openat with `flags`; O_NOFOLLOW and O_CLOEXEC are always added.
FsResult<FileHandle> open_in(int dir, std::string_view name, int flags, mode_t mode = 0) {
  if (has_nul(name)) return fail(name, EINVAL);
  const std::string n(name);
  const int fd = ::openat(dir, n.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(name);
  return FileHandle{fd};
}

// Gives a newly created file exactly `exact_mode`, or removes it again.
FsResult<FileHandle> set_exact_mode(FsResult<FileHandle> created, int dir, std::string_view name,
                                    std::optional<uint32_t> exact_mode) {
  if (!created || !exact_mode) return created;
  // open() applies the umask; a replacement must carry the old file's bits exactly.
  if (::fchmod(created->id, *exact_mode) != 0) {
    const int err = errno;
    ::close(created->id);
    const std::string n(name);
    ::unlinkat(dir, n.c_str(), 0);
    return fail(name, err);
  }
  return created;
}

}  // namespace

FsResult<FileHandle> PosixFs::open_read(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; files
  // and folders read the same either way.
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(path);
  return FileHandle{fd};
}

FsResult<FileHandle> PosixFs::open_read_no_link(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(path);
  return FileHandle{fd};
}

FsResult<FileHandle> PosixFs::create_new(std::string_view path,
                                         std::optional<uint32_t> exact_mode) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(path);
  return set_exact_mode(FileHandle{fd}, AT_FDCWD, path, exact_mode);
}

FsResult<size_t> PosixFs::read(FileHandle h, std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::read(h.id, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail("");
  }
}

FsResult<size_t> PosixFs::read_at_offset(FileHandle h, uint64_t offset, std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::pread(h.id, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fail("");
  }
}

FsResult<void> PosixFs::write(FileHandle h, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(h.id, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

FsResult<void> PosixFs::sync(FileHandle h) {
  if (::fsync(h.id) != 0) return fail("");
  return {};
}

FsResult<void> PosixFs::close(FileHandle h) {
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried (a retry could close a descriptor another thread just got).
  if (::close(h.id) != 0) return fail("");
  return {};
}

FsResult<void> PosixFs::rename(std::string_view from, std::string_view to, RenameMode mode) {
  return rename_in(AT_FDCWD, from, AT_FDCWD, to, mode);
}

FsResult<void> PosixFs::sync_dir(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(path);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(path, err);
  return {};
}

FsResult<void> PosixFs::sync_file_system(FileHandle h) {
  if (::syncfs(h.id) != 0) return fail("");
  return {};
}

void PosixFs::start_write_back(FileHandle h) {
  (void)::sync_file_range(h.id, 0, 0, SYNC_FILE_RANGE_WRITE);
}

FsResult<void> PosixFs::hard_link(std::string_view from, std::string_view to) {
  if (has_nul(from)) return fail(from, EINVAL);
  if (has_nul(to)) return fail(to, EINVAL);
  const std::string f(from), t(to);
  if (::link(f.c_str(), t.c_str()) != 0) return fail(errno == EEXIST ? to : from);
  return {};
}

FsResult<void> PosixFs::remove_file(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  if (::unlink(p.c_str()) != 0) return fail(path);
  return {};
}

FsResult<void> PosixFs::remove_dir(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  if (::rmdir(p.c_str()) != 0) return fail(path);
  return {};
}

FsResult<void> PosixFs::create_dir(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  if (::mkdir(p.c_str(), 0777) != 0) return fail(path);
  return {};
}

FsResult<std::vector<DirEntry>> PosixFs::list_dir(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(p.c_str()), ::closedir);
  if (!dir) return fail(path);
  return read_entries(dir.get(), path);
}

FsResult<FileStat> PosixFs::stat(std::string_view path) { return do_statx(AT_FDCWD, path, 0); }

FsResult<FileStat> PosixFs::lstat(std::string_view path) {
  return do_statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW);
}

FsResult<std::string> PosixFs::canonical(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(p.c_str(), nullptr), ::free);
  if (!resolved) return fail(path);
  return std::string(resolved.get());
}

FsResult<FileHandle> PosixFs::open_lock_file(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(path);
  return FileHandle{fd};
}

FsResult<bool> PosixFs::try_lock(FileHandle h) {
  // flock locks belong to the open file description, so two opens in one process
  // exclude each other just as two processes do.
  while (::flock(h.id, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail("");
  }
  return true;
}

FsResult<FileHandle> PosixFs::open_dir(std::string_view path) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(path);
  return FileHandle{fd};
}

FsResult<FileHandle> PosixFs::open_dir_at(FileHandle dir, std::string_view name) {
  return open_in(dir.id, name, O_RDONLY | O_DIRECTORY);
}

FsResult<FileHandle> PosixFs::open_read_at(FileHandle dir, std::string_view name) {
  return open_in(dir.id, name, O_RDONLY | O_NONBLOCK);
}

FsResult<FileHandle> PosixFs::create_new_at(FileHandle dir, std::string_view name,
                                            std::optional<uint32_t> exact_mode) {
  return set_exact_mode(open_in(dir.id, name, O_WRONLY | O_CREAT | O_EXCL, 0666), dir.id, name,
                        exact_mode);
}

FsResult<FileHandle> PosixFs::open_append_at(FileHandle dir, std::string_view name) {
  return open_in(dir.id, name, O_WRONLY | O_APPEND | O_CREAT, 0666);
}

FsResult<FileHandle> PosixFs::open_lock_file_at(FileHandle dir, std::string_view name) {
  // Read and write: a pipe in its place opens at once instead of waiting for a reader.
  return open_in(dir.id, name, O_RDWR | O_CREAT, 0644);
}

FsResult<void> PosixFs::create_dir_at(FileHandle dir, std::string_view name) {
  if (has_nul(name)) return fail(name, EINVAL);
  const std::string n(name);
  if (::mkdirat(dir.id, n.c_str(), 0777) != 0) return fail(name);
  return {};
}

FsResult<void> PosixFs::rename_at(FileHandle from_dir, std::string_view from, FileHandle to_dir,
                                  std::string_view to, RenameMode mode) {
  return rename_in(from_dir.id, from, to_dir.id, to, mode);
}

FsResult<void> PosixFs::hard_link_at(FileHandle from_dir, std::string_view from, FileHandle to_dir,
                                     std::string_view to) {
  if (has_nul(from)) return fail(from, EINVAL);
  if (has_nul(to)) return fail(to, EINVAL);
  const std::string f(from), t(to);
  // Without AT_SYMLINK_FOLLOW a link at `from` is never followed.
  if (::linkat(from_dir.id, f.c_str(), to_dir.id, t.c_str(), 0) != 0) {
    return fail(errno == EEXIST ? to : from);
  }
  return {};
}

FsResult<void> PosixFs::remove_at(FileHandle dir, std::string_view name, bool folder) {
  if (has_nul(name)) return fail(name, EINVAL);
  const std::string n(name);
  if (::unlinkat(dir.id, n.c_str(), folder ? AT_REMOVEDIR : 0) != 0) return fail(name);
  return {};
}

FsResult<FileStat> PosixFs::lstat_at(FileHandle dir, std::string_view name) {
  return do_statx(dir.id, name, AT_SYMLINK_NOFOLLOW);
}

FsResult<FileStat> PosixFs::stat_handle(FileHandle h) { return do_statx(h.id, "", AT_EMPTY_PATH); }

FsResult<std::vector<DirEntry>> PosixFs::list_dir_at(FileHandle dir) {
  // A stream of its own: the caller's handle stays open, and where it stood.
  const int fd = ::openat(dir.id, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("");
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(fd), ::closedir);
  if (!stream) {
    const int err = errno;
    ::close(fd);
    return fail("", err);
  }
  return read_entries(stream.get(), "");
}

}  // namespace quillory::platform

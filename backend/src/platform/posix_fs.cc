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

FsResult<FileStat> do_statx(std::string_view path, int flags) {
  if (has_nul(path)) return fail(path, EINVAL);
  const std::string p(path);
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return fail(path);
  }
  FileStat st;
  st.type = type_of_mode(sx.stx_mode);
  st.size = sx.stx_size;
  st.mode = sx.stx_mode & 07777;
  st.modified = time_of(sx.stx_mtime);
  st.accessed = time_of(sx.stx_atime);
  // Not every file system records a birth time; the modification time is the
  // closest stand-in then.
  st.created = (sx.stx_mask & STATX_BTIME) ? time_of(sx.stx_btime) : st.modified;
  return st;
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
  // open() applies the umask; a replacement must carry the old file's bits exactly.
  if (exact_mode && ::fchmod(fd, *exact_mode) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(p.c_str());
    return fail(path, err);
  }
  return FileHandle{fd};
}

FsResult<size_t> PosixFs::read(FileHandle h, std::span<char> buffer) {
  while (true) {
    const ssize_t n = ::read(h.id, buffer.data(), buffer.size());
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
  if (has_nul(from)) return fail(from, EINVAL);
  if (has_nul(to)) return fail(to, EINVAL);
  const std::string f(from), t(to);
  if (mode == RenameMode::kExchange) {
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_EXCHANGE) == 0) return {};
    // Either name may be the missing one.
    const int err = errno;
    struct stat st {};
    return fail(err == ENOENT && ::lstat(f.c_str(), &st) == 0 ? to : from, err);
  }
  if (mode == RenameMode::kNoReplace) {
    if (::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Some file systems lack the flag; the check below is then the best we can do.
    if (errno != EINVAL) return fail(errno == EEXIST ? to : from);
    struct stat st {};
    if (::lstat(t.c_str(), &st) == 0) return fail(to, EEXIST);
  }
  if (::rename(f.c_str(), t.c_str()) != 0) return fail(from);
  return {};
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
  std::vector<DirEntry> out;
  while (true) {
    errno = 0;
    const struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(path);
      break;
    }
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    FileType type = FileType::kUnknown;
    switch (e->d_type) {
      case DT_REG:
        type = FileType::kRegular;
        break;
      case DT_DIR:
        type = FileType::kDirectory;
        break;
      case DT_LNK:
        type = FileType::kSymlink;
        break;
      case DT_UNKNOWN:
        break;
      default:
        type = FileType::kOther;
        break;
    }
    out.push_back(DirEntry{std::string(name), type});
  }
  return out;
}

FsResult<FileStat> PosixFs::stat(std::string_view path) { return do_statx(path, 0); }

FsResult<FileStat> PosixFs::lstat(std::string_view path) {
  return do_statx(path, AT_SYMLINK_NOFOLLOW);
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

}  // namespace quillory::platform

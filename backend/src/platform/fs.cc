#include "platform/fs.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "platform/memory.h"

namespace quillory::platform {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr int kTempNameAttempts = 16;

// Parent folder and final name of a path; "." stands for the current folder.
std::pair<std::string, std::string> split_parent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(path)};
  if (slash == 0) return {"/", std::string(path.substr(1))};
  return {std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

// Forgets everything: the recorder of an Fs that keeps no record.
class NoRecorder final : public LeftoverRecorder {
 public:
  void staged(std::string_view) override {}
  void settled(std::string_view) override {}
};

// A name of a folder path below an open folder: no separator, nothing that climbs.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

std::string temp_sibling_name(std::string_view name) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format(".{}.tmp-{:016x}", name, rng());
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r returns the message pointer (possibly not `buf`).
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", msg, err);
}

bool is_write_atomic_temp_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kDigits = 16;
  if (name.size() < 2 + kMark.size() + kDigits || !name.starts_with('.')) return false;
  const std::string_view digits = name.substr(name.size() - kDigits);
  return name.substr(name.size() - kDigits - kMark.size(), kMark.size()) == kMark &&
         std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool Fs::exists(std::string_view path) { return lstat(path).has_value(); }

bool Fs::is_dir(std::string_view path) {
  auto st = stat(path);
  return st && st->type == FileType::kDirectory;
}

FsResult<std::string> Fs::read_file(std::string_view path, uint64_t max_bytes, uint64_t size_hint) {
  return read_all(open_read(path), path, max_bytes, size_hint);
}

FsResult<std::string> Fs::read_file_no_link(std::string_view path) {
  return read_all(open_read_no_link(path), path, UINT64_MAX, 0);
}

FsResult<std::string> Fs::read_all(FsResult<FileHandle> handle, std::string_view path,
                                   uint64_t max_bytes, uint64_t size_hint) {
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (size_hint > 0) return read_sized(*handle, path, max_bytes, size_hint);
  std::string out;
  bool too_big = false;
  auto read = read_handle(*handle, path, kReadChunk, [&](std::string_view piece) {
    if (out.size() + piece.size() > max_bytes) {
      too_big = true;
      return false;
    }
    out.append(piece);
    return true;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  if (too_big) return std::unexpected(FsError{EFBIG, std::string(path)});
  return out;
}

FsResult<std::string> Fs::read_sized(FileHandle handle, std::string_view path, uint64_t max_bytes,
                                     uint64_t size_hint) {
  // One byte of room past the expected size: the read that finds the end needs it,
  // and a file that has grown since shows there.
  size_t room = static_cast<size_t>(std::min(size_hint, max_bytes)) + 1;
  std::string out = take_text_room(room);
  FsResult<void> status;
  while (true) {
    const size_t used = out.size();
    if (used == room)
      room = used + static_cast<size_t>(std::min(uint64_t{used}, max_bytes - used + 1));
    // The new room is only read into: it needs no clearing.
    out.resize_and_overwrite(room, [used](char* data, size_t n) {
      prefer_huge_pages(data + used, n - used);
      return n;
    });
    auto n = read(handle, std::span<char>(out.data() + used, room - used));
    out.resize(used + (n ? *n : 0));
    if (!n) {
      status = std::unexpected(FsError{n.error().code, std::string(path)});
      break;
    }
    if (*n == 0 || out.size() > max_bytes) break;
  }
  // As in read_chunks: nothing is left to lose at the close of a read.
  (void)close(handle);
  if (!status) return std::unexpected(std::move(status.error()));
  if (out.size() > max_bytes) return std::unexpected(FsError{EFBIG, std::string(path)});
  return out;
}

FsResult<void> Fs::read_chunks(std::string_view path, size_t chunk_size,
                               const std::function<bool(std::string_view)>& sink) {
  auto handle = open_read(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return read_handle(*handle, path, chunk_size, sink);
}

FsResult<void> Fs::read_handle(FileHandle handle, std::string_view path, size_t chunk_size,
                               const std::function<bool(std::string_view)>& sink) {
  if (chunk_size == 0) chunk_size = kReadChunk;
  // Not zero-filled: clearing 64 KiB for every small note read would cost more
  // than reading the note.
  auto buffer = std::make_unique_for_overwrite<char[]>(chunk_size);
  FsResult<void> status;
  while (true) {
    auto n = read(handle, std::span<char>(buffer.get(), chunk_size));
    if (!n) {
      // A handle does not know its path; a folder opens and fails only here (EISDIR).
      status = std::unexpected(FsError{n.error().code, std::string(path)});
      break;
    }
    if (*n == 0 || !sink(std::string_view(buffer.get(), *n))) break;
  }
  // A read-only descriptor has nothing left to lose at close: its error, if any,
  // says nothing about the bytes already handed out.
  (void)close(handle);
  return status;
}

FsResult<std::optional<uint32_t>> Fs::kept_mode(FsResult<FileStat> existing) {
  // Keep the mode of the file being replaced; a new file gets the usual default.
  if (existing) {
    if (existing->type != FileType::kRegular) return std::optional<uint32_t>();
    return std::optional<uint32_t>(existing->mode);
  }
  if (existing.error().code != ENOENT) return std::unexpected(std::move(existing.error()));
  return std::optional<uint32_t>();
}

LeftoverRecorder& Fs::leftovers() {
  static NoRecorder none;
  LeftoverRecorder* recorder = recorder_.load();
  return recorder != nullptr ? *recorder : none;
}

FsResult<std::string> Fs::write_temp_sibling(std::string_view path, std::string_view bytes,
                                             bool sync_data) {
  const auto [dir, name] = split_parent(path);
  auto mode = kept_mode(stat(path));
  if (!mode) return std::unexpected(std::move(mode.error()));

  std::string temp;
  FsResult<FileHandle> handle = std::unexpected(FsError{EEXIST, std::string(path)});
  for (int i = 0; i < kTempNameAttempts && !handle && handle.error().code == EEXIST; ++i) {
    if (!temp.empty()) leftovers().settled(temp);  // someone else's file, never ours
    temp = join_path(dir, temp_sibling_name(name));
    leftovers().staged(temp);
    handle = create_new(temp, *mode);
  }
  if (!handle) {
    leftovers().settled(temp);
    return std::unexpected(std::move(handle.error()));
  }

  FsResult<void> step = write(*handle, bytes);
  if (step && sync_data) step = sync(*handle);
  FsResult<void> closed = close(*handle);
  if (step && !closed) step = std::move(closed);
  if (!step) {
    if (remove_file(temp)) leftovers().settled(temp);
    return std::unexpected(std::move(step.error()));
  }
  return temp;
}

FsResult<void> Fs::write_atomic(std::string_view path, std::string_view bytes) {
  // Order matters: the data must be on disk before the rename makes it visible
  // under the real name, or a crash could leave the name pointing at a file
  // whose blocks were never written. The directory sync afterwards makes the
  // rename itself survive a crash.
  auto temp = write_temp_sibling(path, bytes, true);
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto moved = rename(*temp, path, RenameMode::kReplace);
  // The target is untouched on failure; only the temporary file must go.
  if (moved || remove_file(*temp)) leftovers().settled(*temp);
  if (!moved) return moved;
  return sync_dir(split_parent(path).first);
}

FsResult<void> Fs::create_dirs(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto made = create_dir(path);
  if (made) return made;
  if (made.error().code == ENOENT) {
    const auto [parent, name] = split_parent(path);
    if (parent != path && parent != ".") {
      auto up = create_dirs(parent);
      if (!up) return up;
    }
    made = create_dir(path);
    if (made) return made;
  }
  if (made.error().code != EEXIST) return made;
  // Something is there already: fine only when it is (or leads to) a folder.
  auto st = stat(path);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->type != FileType::kDirectory) {
    return std::unexpected(FsError{ENOTDIR, std::string(path)});
  }
  return {};
}

FsResult<void> Fs::remove_all(std::string_view path) {
  auto st = lstat(path);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->type != FileType::kDirectory) return remove_file(path);
  auto entries = list_dir(path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (const DirEntry& e : *entries) {
    auto removed = remove_all(join_path(path, e.name));
    if (!removed) return removed;
  }
  return remove_dir(path);
}

FsResult<void> Fs::rename_staged(std::string_view staged, std::string_view to, RenameMode mode) {
  auto moved = rename(staged, to, mode);
  if (moved) leftovers().settled(staged);
  return moved;
}

FsResult<void> Fs::remove_staged(std::string_view staged) {
  auto removed = remove_all(staged);
  if (removed || removed.error().code == ENOENT) leftovers().settled(staged);
  return removed;
}

FsResult<OpenDir> Fs::open_dir_below(const OpenDir& root, std::string_view rel, bool create) {
  OpenDir current{FileHandle{-1}, root.path};
  for (std::string_view name : path_parts(rel)) {
    if (!is_plain_name(name)) {
      if (current.handle.id >= 0) (void)close(current.handle);
      return std::unexpected(FsError{EINVAL, join_path(current.path, name)});
    }
    const FileHandle at = current.handle.id >= 0 ? current.handle : root.handle;
    std::string path = join_path(current.path, name);
    auto next = open_dir_at(at, name);
    if (!next && next.error().code == ENOENT && create) {
      auto made = create_dir_at(at, name);
      // Made meanwhile by someone else is as good, if it is a folder.
      if (made || made.error().code == EEXIST) {
        next = open_dir_at(at, name);
      } else {
        next = std::unexpected(std::move(made.error()));
      }
    }
    if (current.handle.id >= 0) (void)close(current.handle);
    if (!next) return std::unexpected(FsError{next.error().code, std::move(path)});
    current = OpenDir{*next, std::move(path)};
  }
  if (current.handle.id >= 0) return current;
  // No names: a second handle on the root, so that the caller always closes its own.
  auto again = open_dir_at(root.handle, ".");
  if (!again) return std::unexpected(FsError{again.error().code, root.path});
  return OpenDir{*again, root.path};
}

FsResult<OpenDir> Fs::open_dir_below(std::string_view root, std::string_view rel, bool create) {
  auto handle = open_dir(root);
  if (!handle) return std::unexpected(std::move(handle.error()));
  const OpenDir top{*handle, std::string(root)};
  auto below = open_dir_below(top, rel, create);
  (void)close(*handle);
  return below;
}

FsResult<std::string> Fs::read_file_at(const OpenDir& dir, std::string_view name,
                                       uint64_t max_bytes) {
  const std::string path = join_path(dir.path, name);
  auto handle = open_read_at(dir.handle, name);
  if (!handle) return std::unexpected(FsError{handle.error().code, path});
  auto st = stat_handle(*handle);
  int refused = st ? 0 : st.error().code;
  if (st && st->type == FileType::kDirectory) refused = EISDIR;
  if (st && st->type != FileType::kDirectory && st->type != FileType::kRegular) refused = EINVAL;
  if (refused != 0) {
    (void)close(*handle);
    return std::unexpected(FsError{refused, path});
  }
  // An empty file still reads once, to find its end.
  return read_sized(*handle, path, max_bytes, std::max<uint64_t>(st->size, 1));
}

FsResult<std::string> Fs::write_temp_at(const OpenDir& dir, std::string_view name,
                                        std::string_view bytes, bool sync_data) {
  auto mode = kept_mode(lstat_at(dir.handle, name));
  if (!mode) return std::unexpected(FsError{mode.error().code, join_path(dir.path, name)});
  std::string temp;
  FsResult<FileHandle> handle = std::unexpected(FsError{EEXIST, join_path(dir.path, name)});
  for (int i = 0; i < kTempNameAttempts && !handle && handle.error().code == EEXIST; ++i) {
    if (!temp.empty()) leftovers().settled(join_path(dir.path, temp));
    temp = temp_sibling_name(name);
    leftovers().staged(join_path(dir.path, temp));
    handle = create_new_at(dir.handle, temp, *mode);
  }
  const std::string temp_path = join_path(dir.path, temp);
  if (!handle) {
    leftovers().settled(temp_path);
    return std::unexpected(FsError{handle.error().code, temp_path});
  }
  FsResult<void> step = write(*handle, bytes);
  if (step && sync_data) step = sync(*handle);
  // The caller syncs many files later: the disk can write this one meanwhile.
  if (step && !sync_data) start_write_back(*handle);
  FsResult<void> closed = close(*handle);
  if (step && !closed) step = std::move(closed);
  if (!step) {
    if (remove_at(dir.handle, temp, false)) leftovers().settled(temp_path);
    return std::unexpected(FsError{step.error().code, temp_path});
  }
  return temp;
}

FsResult<void> Fs::write_atomic_at(const OpenDir& dir, std::string_view name,
                                   std::string_view bytes) {
  // The same order as write_atomic, for the same reasons.
  auto temp = write_temp_at(dir, name, bytes, true);
  if (!temp) return std::unexpected(std::move(temp.error()));
  auto moved = rename_at(dir.handle, *temp, dir.handle, name, RenameMode::kReplace);
  if (moved || remove_at(dir.handle, *temp, false)) {
    leftovers().settled(join_path(dir.path, *temp));
  }
  if (!moved) return std::unexpected(FsError{moved.error().code, join_path(dir.path, name)});
  if (auto synced = sync(dir.handle); !synced) {
    return std::unexpected(FsError{synced.error().code, dir.path});
  }
  return {};
}

FsResult<void> Fs::remove_all_at(const OpenDir& dir, std::string_view name) {
  const std::string path = join_path(dir.path, name);
  auto st = lstat_at(dir.handle, name);
  if (!st) return std::unexpected(FsError{st.error().code, path});
  if (st->type != FileType::kDirectory) {
    if (auto removed = remove_at(dir.handle, name, false); !removed) {
      return std::unexpected(FsError{removed.error().code, path});
    }
    return {};
  }
  auto below = open_dir_at(dir.handle, name);
  if (!below) return std::unexpected(FsError{below.error().code, path});
  FsResult<void> step;
  {
    DirCloser closer(*this, *below);
    const OpenDir inner{*below, path};
    auto entries = list_dir_at(*below);
    if (!entries) return std::unexpected(FsError{entries.error().code, path});
    for (const DirEntry& e : *entries) {
      step = remove_all_at(inner, e.name);
      if (!step) return step;
    }
  }
  if (auto removed = remove_at(dir.handle, name, true); !removed) {
    return std::unexpected(FsError{removed.error().code, path});
  }
  return {};
}

FsResult<void> Fs::rename_staged_at(const OpenDir& from, std::string_view staged, const OpenDir& to,
                                    std::string_view name, RenameMode mode) {
  auto moved = rename_at(from.handle, staged, to.handle, name, mode);
  if (!moved) return std::unexpected(FsError{moved.error().code, join_path(from.path, staged)});
  leftovers().settled(join_path(from.path, staged));
  return {};
}

FsResult<void> Fs::remove_staged_at(const OpenDir& dir, std::string_view staged) {
  auto removed = remove_all_at(dir, staged);
  if (removed || removed.error().code == ENOENT) leftovers().settled(join_path(dir.path, staged));
  return removed;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::vector<std::string_view> path_parts(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string resolve_path(Fs& fs, std::string_view path) {
  std::string current = "/";
  bool missing = false;  // once a part is missing, the rest is taken as written
  for (std::string_view part : path_parts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // `current` has no links left in it, so its text parent is its real parent.
      current = split_parent(current).first;
      continue;
    }
    std::string next = join_path(current, part);
    if (!missing && fs.lstat(next)) {
      if (auto real = fs.canonical(next)) {
        current = std::move(*real);
        continue;
      }
    }
    // A dangling link or an entry that cannot be resolved counts as missing.
    missing = true;
    current = std::move(next);
  }
  return current;
}

bool is_within(std::string_view root, std::string_view path) {
  if (root.empty() || !path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  return root.ends_with('/') || path[root.size()] == '/';
}

}  // namespace quillory::platform

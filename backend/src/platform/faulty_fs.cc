/*
 * Puts injected failures and a simulated power cut between a caller and the base file system. An
 * operation first goes through check(), which counts it and works out from the rules whether it
 * fails; only then does it reach base_. While recording is on, changing() snapshots a folder
 * before its entries change, and opened_for_writing(), wrote() and synced() follow file contents
 * by device and inode. restart() uses those records to put the base back to its durable state. The
 * bookkeeping calls base_ directly, so it neither moves the counters nor sets off rules.
 */
#include "platform/faulty_fs.h"

#include <algorithm>

namespace quillory::platform {
namespace {

// Operations on a handle have no path to report and pass an empty one; the `_at` forms pass the
// bare entry name.
std::unexpected<FsError> injected(int err, std::string_view path) {
  return std::unexpected(FsError{err, std::string(path)});
}

// Gives folder paths one spelling for use as map keys: "/a/b//" becomes "/a/b", while "/" keeps
// its only slash. Nothing else is normalised, so keys compare as plain text.
std::string trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The folder that holds the entry at `path` ("." for a bare name).
std::string parent_of(std::string_view path) {
  const std::string whole = trimmed(path);
  const size_t slash = whole.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is the root itself: "/a" gives "/", where cutting at the slash would
  // give an empty string, which changing() ignores. "/a/b/" gives "/a".
  return slash == 0 ? "/" : whole.substr(0, slash);
}

std::string name_of(std::string_view path) {
  const std::string whole = trimmed(path);
  const size_t slash = whole.rfind('/');
  return slash == std::string::npos ? whole : whole.substr(slash + 1);
}

}  // namespace

// `n` must be at least 1. check() decrements before it compares, so 1 fires on the next call,
// while 0 would go to -1 and the rule would be dropped without firing.
void FaultyFs::fail_nth(FsOp op, int n, int err) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, n, err, false, nullptr});
}

void FaultyFs::before_nth(FsOp op, int n, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, n, 0, false, std::move(action)});
}

// The countdown of 0 is unused here: check() neither decrements nor erases a rule marked `always`,
// so it lasts until reset().
void FaultyFs::fail_always(FsOp op, int err) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, 0, err, true, nullptr});
}

// The EIO stored in the rule is not what callers receive: check() sets crashed_ for such a rule
// and returns EIO itself, for this call and those after it.
void FaultyFs::crash_at_nth(FsOp op, int n) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, n, EIO, false, nullptr, true});
}

void FaultyFs::record_durability() {
  std::lock_guard lock(mutex_);
  recording_ = true;
}

// Leaves crashed_ as it is, so a stopped machine keeps failing calls until restart().
void FaultyFs::reset() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  calls_.fill(0);
}

int FaultyFs::calls(FsOp op) const {
  std::lock_guard lock(mutex_);
  return calls_[static_cast<size_t>(op)];
}

// Works in two phases: under the lock it counts the call, advances the rules and collects due
// actions; after releasing it, it runs those actions and returns the error. With fail_nth(kRename,
// 2, ENOSPC), the first rename takes the countdown from 2 to 1 and passes, the second takes it to
// 0 and gets ENOSPC, and the rule is then erased.
int FaultyFs::check(FsOp op) {
  int err = 0;
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(mutex_);
    ++calls_[static_cast<size_t>(op)];
    ++calls_[static_cast<size_t>(FsOp::kAny)];
    // Calls made after the stop are still counted, but the rules' countdowns stand still until
    // restart().
    if (crashed_) return EIO;
    for (Rule& r : rules_) {
      if (r.op != op && r.op != FsOp::kAny) continue;
      if (r.always) {
        // When several failures are due on one call, the rule added first gives the errno.
        if (err == 0) err = r.err;
        continue;
      }
      // Every one-shot rule counts this call, even when another rule fires first.
      if (--r.countdown != 0) continue;
      if (r.crash) {
        crashed_ = true;
      } else if (r.action) {
        // Moved out because the rule is erased below, before the action runs.
        actions.push_back(std::move(r.action));
      } else if (err == 0) {
        err = r.err;
      }
    }
    std::erase_if(rules_, [](const Rule& r) { return !r.always && r.countdown <= 0; });
    // A stopped machine runs nothing more, whoever was to act.
    if (crashed_) return EIO;
  }
  // Run without the lock because an action may call back into this wrapper, and mutex_ is not
  // recursive. Actions run even when the same call is then made to fail with `err`.
  for (auto& action : actions) action();
  return err;
}

std::string FaultyFs::dir_path(FileHandle dir) const {
  auto it = dir_handles_.find(dir.id);
  return it == dir_handles_.end() ? std::string() : it->second;
}

// Must run before the base operation, since it takes the folder's present entries as the durable
// ones. Only the first change after a sync takes a snapshot: create "a", sync the folder, create
// "b" and "c", and the snapshot holds "a" alone, so restart() removes the other two. If the base
// operation then fails, the snapshot merely equals what is there.
void FaultyFs::changing(std::string_view dir) {
  std::lock_guard lock(mutex_);
  if (!recording_ || dir.empty()) return;
  const std::string key = trimmed(dir);
  // Noted even when a snapshot already exists, because restore_contents() looks for unsynced files
  // only in these folders.
  seen_dirs_.insert(key);
  if (folders_.contains(key)) return;
  auto listed = base_.list_dir(key);
  // A folder that is not there loses nothing; its making is its parent's change.
  if (!listed) return;
  std::map<std::string, DurableEntry> entries;
  for (const DirEntry& e : *listed) {
    const std::string path = join_path(key, e.name);
    auto st = base_.lstat(path);
    if (!st) continue;
    DurableEntry entry{st->type, FileId{st->device, st->inode}, st->mode, {}};
    if (entry.type == FileType::kRegular) {
      // For a file already followed, the content on the base may include unsynced bytes, so its
      // recorded durable content is used instead. The content is kept because restart() may have
      // to make a removed file again.
      if (auto known = durable_.find(entry.id); known != durable_.end()) {
        entry.content = known->second;
      } else if (auto content = base_.read_file(path)) {
        entry.content = std::move(*content);
      }
    }
    entries.emplace(e.name, std::move(entry));
  }
  folders_.emplace(key, std::move(entries));
}

// Takes the lock only for the lookup, so that the caller can go on to changing() or opened_dir(),
// which lock mutex_ themselves.
std::string FaultyFs::locked_dir_path(FileHandle dir) const {
  std::lock_guard lock(mutex_);
  return dir_path(dir);
}

void FaultyFs::changing_at(FileHandle dir) { changing(locked_dir_path(dir)); }

// Ties the handle to the file's identity rather than its path, so a later rename does not lose
// track of it. A failed open, or a folder whose path is not known, is ignored.
void FaultyFs::opened_for_writing(FsResult<FileHandle> h, std::string_view dir,
                                  std::string_view name, bool fresh) {
  std::lock_guard lock(mutex_);
  if (!recording_ || !h || dir.empty()) return;
  auto st = base_.stat_handle(*h);
  if (!st) return;
  const FileId id{st->device, st->inode};
  writing_[h->id] = id;
  if (fresh) {
    // A number the system gives again names a new file: nothing of the old one counts.
    written_[id].clear();
    durable_[id].clear();
    unsynced_.erase(id);
  } else if (!written_.contains(id)) {
    // What it held before the record began counts as durable.
    std::string content = base_.read_file(join_path(dir, name)).value_or("");
    written_[id] = content;
    durable_[id] = std::move(content);
  }
  seen_dirs_.insert(trimmed(dir));
}

void FaultyFs::opened_dir(FsResult<FileHandle> h, std::string path) {
  std::lock_guard lock(mutex_);
  if (!recording_ || !h || path.empty()) return;
  dir_handles_[h->id] = trimmed(path);
}

// Called only after the base write succeeded. It appends because the handles followed here come
// from creating a new file or opening one for append.
void FaultyFs::wrote(FileHandle h, std::string_view bytes) {
  std::lock_guard lock(mutex_);
  auto it = writing_.find(h.id);
  if (it == writing_.end()) return;
  written_[it->second].append(bytes);
  unsynced_.insert(it->second);
}

void FaultyFs::synced(FileHandle h) {
  std::lock_guard lock(mutex_);
  if (auto it = writing_.find(h.id); it != writing_.end()) {
    durable_[it->second] = written_[it->second];
    unsynced_.erase(it->second);
  }
  // A synced folder's present entries are durable, so its old snapshot is dropped; the next change
  // takes a new one.
  if (auto it = dir_handles_.find(h.id); it != dir_handles_.end()) folders_.erase(it->second);
}

// Forgets only the handle, so that a later one with the same id is not taken for this file. The
// contents stay under the file's identity: closing does not make data durable, and restart() still
// takes unsynced bytes back.
void FaultyFs::closed(FileHandle h) {
  std::lock_guard lock(mutex_);
  writing_.erase(h.id);
  dir_handles_.erase(h.id);
}

void FaultyFs::folder_synced(std::string_view dir) {
  std::lock_guard lock(mutex_);
  folders_.erase(trimmed(dir));
}

void FaultyFs::all_synced() {
  std::lock_guard lock(mutex_);
  folders_.clear();
  for (const FileId& id : unsynced_) durable_[id] = written_[id];
  unsynced_.clear();
}

// Puts back the snapshot in two passes: entries absent from it are removed, then those missing or
// replaced are made again. If "a" was inode 5 and a new file with inode 9 was renamed over it, the
// identities differ, so "a" is removed and rewritten with the content saved for inode 5.
FsResult<void> FaultyFs::restore_folder(const std::string& dir,
                                        const std::map<std::string, DurableEntry>& entries) {
  auto now = base_.list_dir(dir);
  if (!now) {
    // A folder that is gone has nothing to restore in place; this is not a failure.
    if (now.error().code == ENOENT) return {};
    return std::unexpected(std::move(now.error()));
  }
  for (const DirEntry& e : *now) {
    if (entries.contains(e.name)) continue;
    if (auto removed = base_.remove_all(join_path(dir, e.name)); !removed) return removed;
  }
  for (const auto& [name, entry] : entries) {
    const std::string path = join_path(dir, name);
    auto st = base_.lstat(path);
    // The same file is still in place, so its entry is right; any unsynced content is left to
    // restore_contents().
    if (st && st->type == entry.type && FileId{st->device, st->inode} == entry.id) continue;
    if (st) {
      if (auto removed = base_.remove_all(path); !removed) return removed;
    } else if (st.error().code != ENOENT) {
      return std::unexpected(std::move(st.error()));
    }
    if (entry.type == FileType::kDirectory) {
      if (auto made = base_.create_dir(path); !made) return made;
    } else if (entry.type == FileType::kRegular) {
      auto h = base_.create_new(path, entry.mode);
      if (!h) return std::unexpected(std::move(h.error()));
      auto written = base_.write(*h, entry.content);
      // Closed before either result is looked at, so a failed write does not leak the handle.
      auto closed = base_.close(*h);
      if (!written) return written;
      if (!closed) return closed;
    }
    // Links and other kinds are not made again: an Fs makes none of them.
  }
  return {};
}

// Runs after the folders are restored and rewrites just the files with unsynced writes. A file
// synced at "ab" and then extended to "abcd" goes back to "ab"; a new file never synced becomes
// empty.
FsResult<void> FaultyFs::restore_contents(const std::string& dir) {
  auto now = base_.list_dir(dir);
  if (!now) {
    if (now.error().code == ENOENT) return {};
    return std::unexpected(std::move(now.error()));
  }
  for (const DirEntry& e : *now) {
    const std::string path = join_path(dir, e.name);
    auto st = base_.lstat(path);
    if (!st || st->type != FileType::kRegular) continue;
    const FileId id{st->device, st->inode};
    if (!unsynced_.contains(id)) continue;
    if (auto put = base_.write_atomic(path, durable_[id]); !put) return put;
  }
  return {};
}

// Holds mutex_ throughout and works on base_ directly, which lets it repair the folders while
// crashed_ is still set. Rules, counters and the recording switch are kept.
FsResult<void> FaultyFs::restart() {
  std::lock_guard lock(mutex_);
  FsResult<void> first;
  // Remembers the first failure but lets the remaining steps run, so one folder that cannot be
  // restored does not stop the others.
  const auto keep = [&first](FsResult<void> step) {
    if (first && !step) first = std::move(step);
  };
  // Inner folders first: an outer one may take away a folder made inside it.
  std::vector<std::string> dirs;
  for (const auto& entry : folders_) dirs.push_back(entry.first);
  // A folder's path is longer than that of any folder holding it, so ordering by length, longest
  // first, puts inner ones ahead.
  std::sort(dirs.begin(), dirs.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& dir : dirs) keep(restore_folder(dir, folders_.at(dir)));
  for (const std::string& dir : seen_dirs_) keep(restore_contents(dir));
  crashed_ = false;
  // What the base now holds is the new starting point, so the old records are dropped and later
  // changes are recorded afresh.
  dir_handles_.clear();
  writing_.clear();
  written_.clear();
  durable_.clear();
  unsynced_.clear();
  folders_.clear();
  seen_dirs_.clear();
  return first;
}

FsResult<FileHandle> FaultyFs::open_read(std::string_view path) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, path);
  return base_.open_read(path);
}

FsResult<FileHandle> FaultyFs::open_read_no_link(std::string_view path) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, path);
  return base_.open_read_no_link(path);
}

FsResult<FileHandle> FaultyFs::create_new(std::string_view path,
                                          std::optional<uint32_t> exact_mode) {
  if (int err = check(FsOp::kCreateNew)) return injected(err, path);
  const std::string dir = parent_of(path);
  changing(dir);
  auto h = base_.create_new(path, exact_mode);
  opened_for_writing(h, dir, name_of(path), true);
  return h;
}

FsResult<size_t> FaultyFs::read(FileHandle h, std::span<char> buffer) {
  if (int err = check(FsOp::kRead)) return injected(err, "");
  return base_.read(h, buffer);
}

FsResult<size_t> FaultyFs::read_at_offset(FileHandle h, uint64_t offset, std::span<char> buffer) {
  if (int err = check(FsOp::kRead)) return injected(err, "");
  return base_.read_at_offset(h, offset, buffer);
}

FsResult<void> FaultyFs::write(FileHandle h, std::string_view bytes) {
  if (int err = check(FsOp::kWrite)) return injected(err, "");
  auto written = base_.write(h, bytes);
  if (written) wrote(h, bytes);
  return written;
}

FsResult<void> FaultyFs::sync(FileHandle h) {
  if (int err = check(FsOp::kSync)) return injected(err, "");
  auto done = base_.sync(h);
  if (done) synced(h);
  return done;
}

FsResult<void> FaultyFs::close(FileHandle h) {
  const int err = check(FsOp::kClose);
  // The handle is released either way, as a real close does.
  auto done = base_.close(h);
  // Done whatever the outcome, even for an injected failure, to match the handle's release on the
  // base.
  closed(h);
  if (err != 0) return injected(err, "");
  return done;
}

FsResult<void> FaultyFs::rename(std::string_view from, std::string_view to, RenameMode mode) {
  if (int err = check(FsOp::kRename)) return injected(err, from);
  changing(parent_of(from));
  // For a rename within one folder this second call finds the snapshot just taken and keeps it.
  changing(parent_of(to));
  return base_.rename(from, to, mode);
}

FsResult<void> FaultyFs::sync_dir(std::string_view path) {
  if (int err = check(FsOp::kSyncDir)) return injected(err, path);
  auto done = base_.sync_dir(path);
  if (done) folder_synced(path);
  return done;
}

FsResult<void> FaultyFs::sync_file_system(FileHandle h) {
  if (int err = check(FsOp::kSyncFileSystem)) return injected(err, "");
  auto done = base_.sync_file_system(h);
  if (done) all_synced();
  return done;
}

FsResult<void> FaultyFs::hard_link(std::string_view from, std::string_view to) {
  if (int err = check(FsOp::kHardLink)) return injected(err, from);
  // Only the folder that gains the entry changes; the source folder's entries stay the same.
  changing(parent_of(to));
  return base_.hard_link(from, to);
}

FsResult<void> FaultyFs::remove_file(std::string_view path) {
  if (int err = check(FsOp::kRemoveFile)) return injected(err, path);
  changing(parent_of(path));
  return base_.remove_file(path);
}

FsResult<void> FaultyFs::remove_dir(std::string_view path) {
  if (int err = check(FsOp::kRemoveDir)) return injected(err, path);
  changing(parent_of(path));
  return base_.remove_dir(path);
}

FsResult<void> FaultyFs::create_dir(std::string_view path) {
  if (int err = check(FsOp::kCreateDir)) return injected(err, path);
  changing(parent_of(path));
  return base_.create_dir(path);
}

FsResult<std::vector<DirEntry>> FaultyFs::list_dir(std::string_view path) {
  if (int err = check(FsOp::kListDir)) return injected(err, path);
  return base_.list_dir(path);
}

FsResult<FileStat> FaultyFs::stat(std::string_view path) {
  if (int err = check(FsOp::kStat)) return injected(err, path);
  return base_.stat(path);
}

FsResult<FileStat> FaultyFs::lstat(std::string_view path) {
  if (int err = check(FsOp::kLstat)) return injected(err, path);
  return base_.lstat(path);
}

FsResult<std::string> FaultyFs::canonical(std::string_view path) {
  if (int err = check(FsOp::kCanonical)) return injected(err, path);
  return base_.canonical(path);
}

FsResult<FileHandle> FaultyFs::open_lock_file(std::string_view path) {
  if (int err = check(FsOp::kOpenLockFile)) return injected(err, path);
  // Recorded beforehand in case the open creates the lock file, which a crash would then take
  // back.
  changing(parent_of(path));
  return base_.open_lock_file(path);
}

FsResult<bool> FaultyFs::try_lock(FileHandle h) {
  if (int err = check(FsOp::kTryLock)) return injected(err, "");
  return base_.try_lock(h);
}

FsResult<FileHandle> FaultyFs::open_dir(std::string_view path) {
  if (int err = check(FsOp::kOpenDir)) return injected(err, path);
  auto h = base_.open_dir(path);
  opened_dir(h, std::string(path));
  return h;
}

FsResult<FileHandle> FaultyFs::open_dir_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenDir)) return injected(err, name);
  auto h = base_.open_dir_at(dir, name);
  std::string path = locked_dir_path(dir);
  // The path is built from the parent's recorded one: "a" inside "/v" becomes "/v/a", and "."
  // stays "/v". If the parent is not followed, the path stays empty and opened_dir() ignores it,
  // so changes inside this folder are not recorded either.
  if (!path.empty() && name != ".") path = join_path(path, name);
  opened_dir(h, std::move(path));
  return h;
}

FsResult<FileHandle> FaultyFs::open_read_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenRead)) return injected(err, name);
  return base_.open_read_at(dir, name);
}

FsResult<FileHandle> FaultyFs::create_new_at(FileHandle dir, std::string_view name,
                                             std::optional<uint32_t> exact_mode) {
  if (int err = check(FsOp::kCreateNew)) return injected(err, name);
  changing_at(dir);
  auto h = base_.create_new_at(dir, name, exact_mode);
  opened_for_writing(h, locked_dir_path(dir), name, true);
  return h;
}

FsResult<FileHandle> FaultyFs::open_append_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenAppend)) return injected(err, name);
  changing_at(dir);
  auto h = base_.open_append_at(dir, name);
  // Not fresh: existing content is read from the base as durable the first time the file is seen,
  // before any byte goes through this handle.
  opened_for_writing(h, locked_dir_path(dir), name, false);
  return h;
}

FsResult<FileHandle> FaultyFs::open_lock_file_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kOpenLockFile)) return injected(err, name);
  changing_at(dir);
  return base_.open_lock_file_at(dir, name);
}

FsResult<void> FaultyFs::create_dir_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kCreateDir)) return injected(err, name);
  changing_at(dir);
  return base_.create_dir_at(dir, name);
}

FsResult<void> FaultyFs::rename_at(FileHandle from_dir, std::string_view from, FileHandle to_dir,
                                   std::string_view to, RenameMode mode) {
  if (int err = check(FsOp::kRename)) return injected(err, from);
  changing_at(from_dir);
  changing_at(to_dir);
  return base_.rename_at(from_dir, from, to_dir, to, mode);
}

FsResult<void> FaultyFs::hard_link_at(FileHandle from_dir, std::string_view from, FileHandle to_dir,
                                      std::string_view to) {
  if (int err = check(FsOp::kHardLink)) return injected(err, from);
  changing_at(to_dir);
  return base_.hard_link_at(from_dir, from, to_dir, to);
}

FsResult<void> FaultyFs::remove_at(FileHandle dir, std::string_view name, bool folder) {
  // The flag picks the counter and the rules, so a rule for kRemoveFile does not touch folder
  // removals made through this call.
  if (int err = check(folder ? FsOp::kRemoveDir : FsOp::kRemoveFile)) return injected(err, name);
  changing_at(dir);
  return base_.remove_at(dir, name, folder);
}

FsResult<FileStat> FaultyFs::lstat_at(FileHandle dir, std::string_view name) {
  if (int err = check(FsOp::kLstat)) return injected(err, name);
  return base_.lstat_at(dir, name);
}

FsResult<FileStat> FaultyFs::stat_handle(FileHandle h) {
  if (int err = check(FsOp::kStat)) return injected(err, "");
  return base_.stat_handle(h);
}

FsResult<std::vector<DirEntry>> FaultyFs::list_dir_at(FileHandle dir) {
  if (int err = check(FsOp::kListDir)) return injected(err, "");
  return base_.list_dir_at(dir);
}

}  // namespace quillory::platform

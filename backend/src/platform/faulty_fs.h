// FaultyFs: an Fs for tests that forwards to another Fs and fails chosen calls
// with a chosen errno, so a test can break any single step of a composed
// operation (the rename of a write_atomic, the third mkdir, ...). A call inside an
// open folder counts as its path form does (create_new_at as kCreateNew, lstat_at as
// kLstat, remove_at as kRemoveFile or kRemoveDir, ...). It records leftovers where
// its base does.
//
// It can also stop the machine at any call and bring it back having lost what was
// never made durable, as a power cut does: once record_durability() is on, it keeps
// the durable state of what passes through it. A file's content is durable as of its
// last sync (before that, as it was when it was first opened for writing here: a new
// file holds nothing); a folder's entries are durable as of its last sync (before
// that, as they were before the first change here: creates, renames, removals and
// links all go back). sync_file_system makes everything durable. What went back is
// the most a crash may lose; a real disk may keep more, never less.
//
// Thread rule: safe from many threads; the rules, counters and durable state share
// one mutex. The durable state is kept right only while one thread at a time changes
// what it covers.
#pragma once

#include <array>
#include <compare>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace quillory::platform {

enum class FsOp {
  kOpenRead,
  kCreateNew,
  kRead,
  kWrite,
  kSync,
  kClose,
  kRename,
  kSyncDir,
  kSyncFileSystem,
  kHardLink,
  kRemoveFile,
  kRemoveDir,
  kCreateDir,
  kListDir,
  kStat,
  kLstat,
  kCanonical,
  kOpenLockFile,
  kTryLock,
  kOpenDir,     // open_dir and open_dir_at
  kOpenAppend,  // open_append_at
  kAny,         // in rules and counts: every operation
};

class FaultyFs final : public Fs {
 public:
  // `base` must outlive this wrapper.
  explicit FaultyFs(Fs& base) : base_(base) { set_leftover_recorder(base.leftover_recorder()); }

  // The nth call of `op` from now (1 = the next one) fails with `err` without
  // reaching the base; a failed close still releases the handle.
  void fail_nth(FsOp op, int n, int err);
  // Just before the nth call of `op` from now reaches the base, `action` runs (with
  // no lock held): a test's stand-in for another process acting at that moment.
  void before_nth(FsOp op, int n, std::function<void()> action);
  // Every call of `op` from now fails with `err`.
  void fail_always(FsOp op, int err);
  // Drops every rule and sets the counters back to zero (the durable state stays).
  void reset();

  // From now on keeps the durable state of every file opened for writing and of
  // every folder changed through this wrapper (a folder inside an open folder only
  // when that folder was opened here too).
  void record_durability();
  // The nth call of `op` from now, and every call after it, fails with EIO without
  // reaching the base: the machine stopped just before that call.
  void crash_at_nth(FsOp op, int n);
  // Brings the machine back (stopping it now when it had not stopped): on the base,
  // every recorded folder gets back its durable entries and every recorded file its
  // durable content, and calls reach the base again. Handles still open are no
  // longer followed: a program that comes back opens its own. What was put back
  // becomes the durable state. Answers the first failure of
  // putting something back.
  [[nodiscard]] FsResult<void> restart();
  // Calls of `op` seen since construction or the last reset().
  int calls(FsOp op) const;

  [[nodiscard]] FsResult<FileHandle> open_read(std::string_view path) override;
  // Counted and failed as kOpenRead.
  [[nodiscard]] FsResult<FileHandle> open_read_no_link(std::string_view path) override;
  [[nodiscard]] FsResult<FileHandle> create_new(std::string_view path,
                                                std::optional<uint32_t> exact_mode) override;
  [[nodiscard]] FsResult<size_t> read(FileHandle h, std::span<char> buffer) override;
  // Counted and failed as kRead.
  [[nodiscard]] FsResult<size_t> read_at_offset(FileHandle h, uint64_t offset,
                                                std::span<char> buffer) override;
  [[nodiscard]] FsResult<void> write(FileHandle h, std::string_view bytes) override;
  [[nodiscard]] FsResult<void> sync(FileHandle h) override;
  [[nodiscard]] FsResult<void> close(FileHandle h) override;
  [[nodiscard]] FsResult<void> rename(std::string_view from, std::string_view to,
                                      RenameMode mode) override;
  [[nodiscard]] FsResult<void> sync_dir(std::string_view path) override;
  [[nodiscard]] FsResult<void> sync_file_system(FileHandle h) override;
  void start_write_back(FileHandle h) override { base_.start_write_back(h); }
  [[nodiscard]] FsResult<void> hard_link(std::string_view from, std::string_view to) override;
  [[nodiscard]] FsResult<void> remove_file(std::string_view path) override;
  [[nodiscard]] FsResult<void> remove_dir(std::string_view path) override;
  [[nodiscard]] FsResult<void> create_dir(std::string_view path) override;
  [[nodiscard]] FsResult<std::vector<DirEntry>> list_dir(std::string_view path) override;
  [[nodiscard]] FsResult<FileStat> stat(std::string_view path) override;
  [[nodiscard]] FsResult<FileStat> lstat(std::string_view path) override;
  [[nodiscard]] FsResult<std::string> canonical(std::string_view path) override;
  [[nodiscard]] FsResult<FileHandle> open_lock_file(std::string_view path) override;
  [[nodiscard]] FsResult<bool> try_lock(FileHandle h) override;
  [[nodiscard]] FsResult<FileHandle> open_dir(std::string_view path) override;
  [[nodiscard]] FsResult<FileHandle> open_dir_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<FileHandle> open_read_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<FileHandle> create_new_at(FileHandle dir, std::string_view name,
                                                   std::optional<uint32_t> exact_mode) override;
  [[nodiscard]] FsResult<FileHandle> open_append_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<FileHandle> open_lock_file_at(FileHandle dir,
                                                       std::string_view name) override;
  [[nodiscard]] FsResult<void> create_dir_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<void> rename_at(FileHandle from_dir, std::string_view from,
                                         FileHandle to_dir, std::string_view to,
                                         RenameMode mode) override;
  [[nodiscard]] FsResult<void> hard_link_at(FileHandle from_dir, std::string_view from,
                                            FileHandle to_dir, std::string_view to) override;
  [[nodiscard]] FsResult<void> remove_at(FileHandle dir, std::string_view name,
                                         bool folder) override;
  [[nodiscard]] FsResult<FileStat> lstat_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<FileStat> stat_handle(FileHandle h) override;
  [[nodiscard]] FsResult<std::vector<DirEntry>> list_dir_at(FileHandle dir) override;

 private:
  struct Rule {
    FsOp op;
    int countdown;  // fails when it reaches 0; ignored when `always`
    int err;
    bool always;
    std::function<void()> action;  // set: runs instead of failing
    bool crash = false;            // stops the machine instead of failing one call
  };
  static constexpr size_t kOps = static_cast<size_t>(FsOp::kAny) + 1;

  // Which file an entry is.
  struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
  };
  // An entry of a folder as it stood durably.
  struct DurableEntry {
    FileType type = FileType::kUnknown;
    FileId id;
    uint32_t mode = 0;
    std::string content;  // a regular file's
  };

  // Counts the call and answers the errno it must fail with, or 0.
  int check(FsOp op);

  // The durable state, kept while recording_. These take mutex_ themselves.
  // The folder `dir` is about to change: its entries as they stand are durable
  // unless a change since its last sync came first.
  void changing(std::string_view dir);
  void changing_at(FileHandle dir);
  // The file `h`, found in `dir`, is open for writing; `fresh` when it was just made.
  void opened_for_writing(FsResult<FileHandle> h, std::string_view dir, std::string_view name,
                          bool fresh);
  void opened_dir(FsResult<FileHandle> h, std::string path);
  void wrote(FileHandle h, std::string_view bytes);
  void synced(FileHandle h);
  void closed(FileHandle h);
  void folder_synced(std::string_view dir);
  void all_synced();
  // The path of a folder opened here, or empty.
  std::string dir_path(FileHandle dir) const;  // REQUIRES: mutex_ held
  std::string locked_dir_path(FileHandle dir) const;
  // What restart() puts back; REQUIRES: mutex_ held.
  [[nodiscard]] FsResult<void> restore_folder(const std::string& dir,
                                              const std::map<std::string, DurableEntry>& entries);
  [[nodiscard]] FsResult<void> restore_contents(const std::string& dir);

  Fs& base_;  // constant after construction

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;        // GUARDED_BY(mutex_)
  std::array<int, kOps> calls_{};  // GUARDED_BY(mutex_)
  bool crashed_ = false;           // GUARDED_BY(mutex_)

  bool recording_ = false;  // GUARDED_BY(mutex_)
  // All GUARDED_BY(mutex_):
  std::map<int, std::string> dir_handles_;  // folders opened here, by handle
  std::map<int, FileId> writing_;           // files open for writing, by handle
  std::map<FileId, std::string> written_;   // what those files hold now
  std::map<FileId, std::string> durable_;   // what they hold durably
  std::set<FileId> unsynced_;               // those whose two differ
  // Folders changed since their last sync, with their durable entries.
  std::map<std::string, std::map<std::string, DurableEntry>> folders_;
  std::set<std::string> seen_dirs_;  // every folder a file written here may be in
};

}  // namespace quillory::platform

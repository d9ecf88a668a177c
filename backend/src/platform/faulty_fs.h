// FaultyFs: an Fs for tests that forwards to another Fs and fails chosen calls
// with a chosen errno, so a test can break any single step of a composed
// operation (the rename of a write_atomic, the third mkdir, ...). A call inside an
// open folder counts as its path form does (create_new_at as kCreateNew, lstat_at as
// kLstat, remove_at as kRemoveFile or kRemoveDir, ...). It records leftovers where
// its base does.
//
// Thread rule: safe from many threads; the rules and counters share one mutex.
#pragma once

#include <array>
#include <functional>
#include <mutex>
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
  // Drops every rule and sets the counters back to zero.
  void reset();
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
  [[nodiscard]] FsResult<void> create_dir_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<void> rename_at(FileHandle from_dir, std::string_view from,
                                         FileHandle to_dir, std::string_view to,
                                         RenameMode mode) override;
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
  };
  static constexpr size_t kOps = static_cast<size_t>(FsOp::kAny) + 1;

  // Counts the call and answers the errno it must fail with, or 0.
  int check(FsOp op);

  Fs& base_;  // constant after construction

  mutable std::mutex mutex_;
  std::vector<Rule> rules_;        // GUARDED_BY(mutex_)
  std::array<int, kOps> calls_{};  // GUARDED_BY(mutex_)
};

}  // namespace quillory::platform

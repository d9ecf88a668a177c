// PosixFs: the Fs of the real host file system. Build one in main and pass it
// down as `Fs&`; it holds no state, so one instance serves every thread.
#pragma once

#include "platform/fs.h"

namespace quillory::platform {

// Being final, this class ends the hierarchy: a variation is another Fs, not a subclass of this
// one. The operations come in two families, one taking whole paths and one taking an open folder
// handle plus a name (the _at methods). Handles are plain values passed back in by the caller, so
// a handle that was opened stays open until it is given to close.
class PosixFs final : public Fs {
 public:
  [[nodiscard]] FsResult<FileHandle> open_read(std::string_view path) override;
  [[nodiscard]] FsResult<FileHandle> open_read_no_link(std::string_view path) override;
  // An absent exact_mode differs from a mode of 0: the optional keeps "no mode asked for" apart
  // from every number.
  [[nodiscard]] FsResult<FileHandle> create_new(std::string_view path,
                                                std::optional<uint32_t> exact_mode) override;
  // The count comes back in the result, so a caller uses that many bytes of buffer, not its whole
  // size.
  [[nodiscard]] FsResult<size_t> read(FileHandle h, std::span<char> buffer) override;
  [[nodiscard]] FsResult<size_t> read_at_offset(FileHandle h, uint64_t offset,
                                                std::span<char> buffer) override;
  [[nodiscard]] FsResult<void> write(FileHandle h, std::string_view bytes) override;
  [[nodiscard]] FsResult<void> sync(FileHandle h) override;
  [[nodiscard]] FsResult<void> close(FileHandle h) override;
  [[nodiscard]] FsResult<void> rename(std::string_view from, std::string_view to,
                                      RenameMode mode) override;
  [[nodiscard]] FsResult<void> sync_dir(std::string_view path) override;
  [[nodiscard]] FsResult<void> sync_file_system(FileHandle h) override;
  // The one operation here without a result: a failure cannot reach the caller, so code that must
  // know its bytes were stored relies on the result of sync.
  void start_write_back(FileHandle h) override;
  [[nodiscard]] FsResult<void> hard_link(std::string_view from, std::string_view to) override;
  [[nodiscard]] FsResult<void> remove_file(std::string_view path) override;
  [[nodiscard]] FsResult<void> remove_dir(std::string_view path) override;
  [[nodiscard]] FsResult<void> create_dir(std::string_view path) override;
  [[nodiscard]] FsResult<std::vector<DirEntry>> list_dir(std::string_view path) override;
  [[nodiscard]] FsResult<FileStat> stat(std::string_view path) override;
  [[nodiscard]] FsResult<FileStat> lstat(std::string_view path) override;
  [[nodiscard]] FsResult<std::string> canonical(std::string_view path) override;
  [[nodiscard]] FsResult<FileHandle> open_lock_file(std::string_view path) override;
  // Two answers in one: the result tells whether the attempt itself worked, the bool inside
  // whether the lock was taken. Testing the result alone would read a held lock as success.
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
  // Each name has its own folder handle, so the two ends can lie in different folders.
  [[nodiscard]] FsResult<void> rename_at(FileHandle from_dir, std::string_view from,
                                         FileHandle to_dir, std::string_view to,
                                         RenameMode mode) override;
  [[nodiscard]] FsResult<void> hard_link_at(FileHandle from_dir, std::string_view from,
                                            FileHandle to_dir, std::string_view to) override;
  // One method serves both kinds of entry here, where the path family has remove_file and
  // remove_dir; the caller must know the kind beforehand.
  [[nodiscard]] FsResult<void> remove_at(FileHandle dir, std::string_view name,
                                         bool folder) override;
  [[nodiscard]] FsResult<FileStat> lstat_at(FileHandle dir, std::string_view name) override;
  [[nodiscard]] FsResult<FileStat> stat_handle(FileHandle h) override;
  [[nodiscard]] FsResult<std::vector<DirEntry>> list_dir_at(FileHandle dir) override;
};

}  // namespace quillory::platform

// How the publisher puts files on disk: whole-file replacement through the Fs seam,
// and folder creation that never passes through a symbolic link.
//
// Thread rule: safe from any thread; two writers of one target both succeed and the
// later rename wins, each leaving a whole file (temporary names are unique per call).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "publish/error.h"

namespace quillory::publish {

// Creates the target's parent folders and replaces the target with `bytes`: a
// uniquely named sibling is written, flushed and renamed over it, so a reader or a
// crash sees the old file or the new one, never a part. An Io error on failure.
[[nodiscard]] Expected<void> write_file_atomic(platform::Fs& fs, std::string_view path,
                                               std::string_view bytes);

// Sets the text of a damaged file aside in the existing folder `dir` as a new, flushed
// file "{stem}-corrupt-{secs}.json" (then "-1", "-2", ... when that name is taken, so
// copies set aside in one second never replace each other). Answers its path.
[[nodiscard]] Expected<std::string> set_aside_copy(platform::Fs& fs, std::string_view dir,
                                                   std::string_view stem, std::string_view bytes);

// Creates `base` with any missing ancestors (it is the user's folder, links and all),
// then below it each folder of `relative` ("a/b"), answering the innermost path.
// A symbolic link or a non-folder on the way below `base` is refused with an Io
// error naming it, so nothing written there can land outside `base`.
[[nodiscard]] Expected<std::string> make_dirs_below(platform::Fs& fs, std::string_view base,
                                                    std::string_view relative);

// Refuses, with the same error, when an existing entry on the way from `base` down to
// `relative` ("a/b/c") is a symbolic link; entries that do not exist yet pass.
[[nodiscard]] Expected<void> refuse_links_below(platform::Fs& fs, std::string_view base,
                                                std::string_view relative);

// One file's new content, for replace_files.
struct FileText {
  std::string path;
  std::string_view bytes;
};

// Replaces many files below `root` (one file system) as write_file_atomic would each,
// with two syncs of the file system in place of two flushes per file: every text goes
// to a temporary sibling, one sync makes them durable, then each is renamed over its
// target and a second sync makes the renames durable. A failure before the renames
// leaves every target as it was. REQUIRES: every file's folder exists.
[[nodiscard]] Expected<void> replace_files(platform::Fs& fs, const std::string& root,
                                           std::span<const FileText> files);

// One sync of each file system that a batch of writes lands on, in place of a flush
// per file: a flush waits on the disk for a few blocks each time, so thousands of
// them cost several times what one sweep does.
class FileSystemSync {
 public:
  // Opens `folders` (existing, one on each file system the batch writes to) before
  // the writes, so that sync() reports every write-back failure since.
  [[nodiscard]] static Expected<FileSystemSync> open(platform::Fs& fs,
                                                     std::span<const std::string> folders);
  FileSystemSync(FileSystemSync&& other) noexcept;
  FileSystemSync& operator=(FileSystemSync&&) = delete;
  ~FileSystemSync();

  // Everything written so far is on the disk; an Io error when writing anything back
  // has failed.
  [[nodiscard]] Expected<void> sync();

 private:
  FileSystemSync(platform::Fs& fs, std::vector<platform::FileHandle> handles,
                 std::vector<std::string> folders)
      : fs_(&fs), handles_(std::move(handles)), folders_(std::move(folders)) {}

  platform::Fs* fs_;
  std::vector<platform::FileHandle> handles_;
  std::vector<std::string> folders_;  // for messages, beside their handles
};

}  // namespace quillory::publish

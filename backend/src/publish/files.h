// How the publisher puts files on disk: whole-file replacement inside folders opened
// as handles (see site_folder.h), so that no write follows a link swapped in on the
// way.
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

// Sets the text of a damaged file aside in the folder `dir` as a new, flushed file
// "{stem}-corrupt-{secs}.json" (then "-1", "-2", ... when that name is taken, so
// copies set aside in one second never replace each other). Answers its path.
[[nodiscard]] Expected<std::string> set_aside_copy(platform::Fs& fs, const platform::OpenDir& dir,
                                                   std::string_view stem, std::string_view bytes);

// One file's new content, for replace_files: the entry `name` of the open folder `dir`.
struct FileText {
  platform::OpenDir dir;
  std::string name;
  std::string_view bytes;
};

// Replaces many files on the file system of `root` (an open folder there) as
// write_atomic_at would each, with two syncs of the file system in place of two
// flushes per file: every text goes to a temporary sibling, one sync makes them
// durable, then each is renamed over its target and a second sync makes the renames
// durable. A failure before the renames leaves every target as it was.
[[nodiscard]] Expected<void> replace_files(platform::Fs& fs, const platform::OpenDir& root,
                                           std::span<const FileText> files);

// One sync of each file system that a batch of writes lands on, in place of a flush
// per file: a flush waits on the disk for a few blocks each time, so thousands of
// them cost several times what one sweep does.
class FileSystemSync {
 public:
  // Opens `folders` again (open, one on each file system the batch writes to) before
  // the writes, so that sync() reports every write-back failure since. Folders on a
  // file system named before are left out: one sync serves them all.
  [[nodiscard]] static Expected<FileSystemSync> open(platform::Fs& fs,
                                                     std::span<const platform::OpenDir> folders);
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

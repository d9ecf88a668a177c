// The file calls of the shell's file-system plug-in, each acting inside a place that
// the file gate let through (file_gate.h): the place's folder is opened and the entry
// reached one name at a time without following a link, so a link swapped in after the
// check fails the call instead of carrying it elsewhere. Writes replace a file by
// rename (a crash leaves the old or the new text), append at its end, or create a new
// one readable by its owner only.
//
// Failures are one text: "failed to {what} {path}: {system error text}", the path as
// the caller wrote it. Thread rule: no state; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "shell/file_gate.h"

namespace quillory::shell {

// Whether anything (a link too) is at the place.
bool place_exists(platform::Fs& fs, const GatePlace& place);

// Makes the folder; `recursive` makes its missing parents too. An existing folder is
// success.
[[nodiscard]] std::expected<void, std::string> make_folder(platform::Fs& fs, const GatePlace& place,
                                                           bool recursive);

struct FolderEntry {
  std::string name;
  bool is_dir = false;   // where a link leads, for a link
  bool is_file = false;  // likewise
  bool is_link = false;
};
[[nodiscard]] std::expected<std::vector<FolderEntry>, std::string> list_folder(
    platform::Fs& fs, const GatePlace& place);

// The whole regular file.
[[nodiscard]] std::expected<std::string, std::string> read_place(platform::Fs& fs,
                                                                 const GatePlace& place);

enum class WriteMode { kReplace, kAppend, kCreateNew };
// Writes `bytes` into the file of an existing folder.
[[nodiscard]] std::expected<void, std::string> write_place(platform::Fs& fs, const GatePlace& place,
                                                           std::string_view bytes, WriteMode mode);

// Removes a file, link or empty folder; `recursive` removes a folder with everything
// below it (links inside removed as links, never entered).
[[nodiscard]] std::expected<void, std::string> remove_place(platform::Fs& fs,
                                                            const GatePlace& place, bool recursive);

// Renames `from` to `to`, replacing a file there.
[[nodiscard]] std::expected<void, std::string> rename_place(platform::Fs& fs, const GatePlace& from,
                                                            const GatePlace& to);

}  // namespace quillory::shell

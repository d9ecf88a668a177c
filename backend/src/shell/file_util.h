// Whole-file reads and writes for the shell's plug-ins, window state and asset
// scheme, on the host's Fs, with errors as one text naming the path.
//
// Thread rule: no state; callers serialise writes to the same file themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "platform/fs.h"

namespace quillory::shell {

// Writes `bytes` to `path` by replace-by-rename: a temporary sibling is written and
// flushed, then renamed over the target and the folder flushed, so a crash leaves
// the old or the new content, never a torn file. An existing file keeps its mode.
// Fails with "{path}: {system error text}".
[[nodiscard]] std::expected<void, std::string> write_file_atomic(platform::Fs& fs,
                                                                 const std::string& path,
                                                                 std::span<const uint8_t> bytes);

// Writes `bytes` to a file that must not exist yet, readable and writable by its owner
// only. Anything at the path, a symbolic link included, fails with "File exists"; a
// failed write removes the new file again. Fails with "{path}: {system error text}".
[[nodiscard]] std::expected<void, std::string> write_new_file(platform::Fs& fs,
                                                              const std::string& path,
                                                              std::span<const uint8_t> bytes);

// Whole content of a file; fails with "{path}: {system error text}".
[[nodiscard]] std::expected<std::string, std::string> read_file_text(platform::Fs& fs,
                                                                     const std::string& path);

}  // namespace quillory::shell

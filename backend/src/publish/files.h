// How the publisher puts files on disk: whole-file replacement through the Fs seam,
// and folder creation that never passes through a symbolic link.
//
// Thread rule: safe from any thread; two writers of one target both succeed and the
// later rename wins, each leaving a whole file (temporary names are unique per call).
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"
#include "publish/error.h"

namespace quillory::publish {

// Creates the target's parent folders and replaces the target with `bytes`: a
// uniquely named sibling is written, flushed and renamed over it, so a reader or a
// crash sees the old file or the new one, never a part. An Io error on failure.
[[nodiscard]] Expected<void> write_file_atomic(platform::Fs& fs, std::string_view path,
                                               std::string_view bytes);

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

}  // namespace quillory::publish

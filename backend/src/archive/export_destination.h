// Where a vault export must never write its archive: replacing the vault's own files
// (settings, metadata and database with their journals, all in the hidden folder
// ".quillory") loses the vault, and an archive inside the folder being exported
// would be read into itself.
//
// Paths are judged as the rename will meet them: every existing part resolved
// through its links, "." and ".." taken out. Thread rule: stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quillory::archive {

// Why the archive of `src_path` (a path of the vault at `vault_root`) must not be
// written at `dest_zip_path`, or none when it may.
std::optional<std::string> export_destination_problem(platform::Fs& fs, std::string_view vault_root,
                                                      std::string_view src_path,
                                                      std::string_view dest_zip_path);

}  // namespace quillory::archive

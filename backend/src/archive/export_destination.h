// Where a vault export may write its archive. Replacing the vault's own files
// (settings, metadata and database with their journals, all in the hidden folder
// ".quillory") loses the vault; an archive inside the folder being exported would be
// read into itself; the application's own folders hold its settings, approvals and
// logs; a file of the vault is a note or a picture, never a place for an archive; and
// a file elsewhere is the user's, replaced only when the save dialog asked them.
//
// Paths are judged as the rename will meet them: every existing part resolved
// through its links, "." and ".." taken out. Thread rule: stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quillory::archive {

// What the caller knows about the destination beyond its path.
struct DestinationRules {
  // Folders that hold the application's own files (platform::app_own_dirs).
  std::vector<std::string> app_dirs;
  // The destination lies outside the vault and may be written there: the user chose it
  // in the save dialog, or the caller names its own paths.
  bool outside_allowed = true;
  // An existing file outside the vault may be replaced: the save dialog asked.
  bool replace_confirmed = false;
};

// Why the archive of `src_path` (a path of the vault at `vault_root`) must not be
// written at `dest_zip_path`, or none when it may.
std::optional<std::string> export_destination_problem(platform::Fs& fs, std::string_view vault_root,
                                                      std::string_view src_path,
                                                      std::string_view dest_zip_path,
                                                      const DestinationRules& rules);

}  // namespace quillory::archive

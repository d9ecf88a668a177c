// Path texts of a folder vault: lexical normalisation, the "inside the vault"
// test and the checks on a new entry name. Pure text work: nothing here asks the
// file system, so symbolic links are the caller's concern.
//
// "/" is the only separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::storage {

// The vault's own folder below its root: settings, databases, backups, plug-ins.
inline constexpr std::string_view kVaultHiddenFolder = ".quillory";

// Collapses runs of "/", drops "." and resolves ".." against the component
// before it (never above the root: "/.." is "/"); no trailing "/" except for
// "/" itself. A relative path stays relative, keeping the ".." it cannot resolve.
std::string normalize_path(std::string_view path);

// The text before the last "/" ("/" for "/a", empty when there is none).
std::string_view parent_path(std::string_view path);
// The text after the last "/".
std::string_view final_name(std::string_view path);

// Why a file command must not delete, rename, move, write or create the entry at
// `rel`, its normalised path below the vault root ("" or "/" for the root itself):
// the root is never taken away or written over, and the vault's own folder changes
// only through its own commands (settings, plug-ins, backups). None when it may.
std::optional<std::string> protected_entry_reason(std::string_view rel);

// Why the vault's own folder is out of a file command's reach.
inline constexpr std::string_view kHiddenFolderReason =
    "the vault's own folder is not for file commands";

// kHiddenFolderReason when `rel`, a vault-relative path with "/" separators (".",
// ".." and repeated separators already resolved), lies in the vault's own folder:
// its first name is ".quillory". The one rule by which every content command of both
// vault kinds, and every scheme, keeps that folder out of reach.
std::optional<std::string> hidden_folder_reason(std::string_view rel);

// Why a new entry cannot be named with "\": the commands that probe and search read
// it as a separator, so such an entry could never be reached again.
inline constexpr std::string_view kBackslashNameReason = "name must not contain \"\\\"";

// The folder that an archive import fills before it takes its target's name: hidden,
// beside the target, named by this prefix and 16 lower-case hexadecimal digits.
inline constexpr std::string_view kImportStagingPrefix = ".quillory-import-";
bool is_import_staging_name(std::string_view name);

// Why `name` cannot name a new entry (empty, "." or "..", or holding "/", "\" or
// NUL), or none when it can.
std::optional<std::string> invalid_name_reason(std::string_view name);

}  // namespace quillory::storage

// FileEntry records of a folder vault, built from what the file system says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "storage/records.h"
#include "storage/storage_error.h"

namespace quillory::storage {

// A listing carries the text of files up to this size; larger ones list with
// an empty text (search still reads them, in pieces).
inline constexpr uint64_t kMaxListedTextBytes = uint64_t{1} << 20;

// Whether a description reads a regular file's text into `file_text`.
enum class EntryText { kRead, kLeftOut };

// Describes the entry at `path`, following symbolic links. `file_path` is the
// path with "." components and repeated or trailing "/" taken out; ".." stays.
// `file_text` is the text of a regular file up to kMaxListedTextBytes when it
// is valid UTF-8, else empty. Fails with kMessage "Err on read metadata: ..."
// when the entry cannot be described, "Err on normalize path: ..." when the
// path is not UTF-8.
[[nodiscard]] StorageResult<FileEntry> file_entry_from_path(platform::Fs& fs,
                                                            std::string_view path);

// The record of the entry at `io_path` (where the system finds it) shown as
// `shown` (a normalised path), from its `st`.
[[nodiscard]] FileEntry describe(platform::Fs& fs, std::string_view io_path, std::string_view shown,
                                 const platform::FileStat& st, EntryText text = EntryText::kRead);

// Like file_entry_from_path for one entry of a listing inside the vault whose
// root resolves to `root_real`. A link to a file inside that root is followed;
// a link to a folder is described as the link itself (neither file nor folder),
// so that nothing walking the listings can loop; a link out of the vault fails
// like a dangling one. `hint` is the type the folder enumeration gave.
[[nodiscard]] StorageResult<FileEntry> describe_inside(platform::Fs& fs, std::string_view root_real,
                                                       std::string_view io_path,
                                                       std::string_view shown,
                                                       platform::FileType hint,
                                                       EntryText text = EntryText::kRead);

// The resolved target of the link at `link_path` when it lies inside the vault
// whose root resolves to `root_real`; none for a dangling link, for one out of the
// vault and for one into the vault's own folder (from outside it), which is logged,
// since walks skip it without a word to the caller.
std::optional<std::string> link_target_inside(platform::Fs& fs, std::string_view root_real,
                                              std::string_view link_path);

// kIo with the system text of a failed call.
StorageError io_error(const platform::FsError& e);
// The error of an entry that cannot be described.
StorageError read_metadata_error(const platform::FsError& e);

}  // namespace quillory::storage

// The vault's own folder ".quillory" and what the application keeps in it (the vault
// settings, plug-ins, a database vault's pictures and backups, published records, the
// databases). A vault comes from anywhere (a clone, a synced folder, an archive), so
// its own folder is outside input like the rest of it: every part is opened one name
// at a time down from the vault root through folder handles, never through a link,
// and a part that is a link or not of its kind is refused with a text naming it and
// left as it is. The vault root itself is the user's choice and may be a link.
//
// Thread rule: no state; safe from any thread.
#pragma once

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quillory::platform {

inline constexpr std::string_view kOwnFolderName = ".quillory";

// The most read of one of the own folder's small files (settings, records): a larger
// one is not the application's.
inline constexpr uint64_t kOwnFileLimit = uint64_t{16} << 20;

struct OwnPartError {
  int code = 0;          // ENOENT when the part is missing; ELOOP for a link; else the errno
  std::string text;      // names the part: the refusal, or the system's error
  bool refused = false;  // a link or not of its kind, so left alone (`text` says which)
  bool missing() const { return code == ENOENT; }
};

template <class T>
using OwnResult = std::expected<T, OwnPartError>;

// The refusal of the entry at `path` (in the own folder, or the folder itself) that is
// of type `found` where a folder (`want_folder`) or a regular file is wanted.
std::string own_part_refusal(std::string_view path, FileType found, bool want_folder);

// The folder `rel` of the own folder of the vault at `vault` ("" for the own folder
// itself, "plugins/x" below it), opened without following a link anywhere below the
// vault root; with `create`, missing folders are made (the vault root too). The handle
// is the caller's to close (DirCloser).
[[nodiscard]] OwnResult<OpenDir> open_own_dir(Fs& fs, std::string_view vault, std::string_view rel,
                                              bool create);

// Whether the entry `name` of the own folder's folder `dir` is missing or a regular
// file: none, else the refusal (or the error of asking).
std::optional<OwnPartError> own_file_problem(Fs& fs, const OpenDir& dir, std::string_view name);

// The whole regular file `name` of `dir`, at most `max_bytes`.
[[nodiscard]] OwnResult<std::string> read_own_file(Fs& fs, const OpenDir& dir,
                                                   std::string_view name,
                                                   uint64_t max_bytes = kOwnFileLimit);
// Replaces `name` of `dir` with `bytes` (as write_atomic does), refusing an entry there
// that is not a regular file.
[[nodiscard]] OwnResult<void> write_own_file(Fs& fs, const OpenDir& dir, std::string_view name,
                                             std::string_view bytes);

// The same for the file `rel` ("settings.json", "plugins/x/settings.json") of the own
// folder of `vault`; a write makes the missing folders.
[[nodiscard]] OwnResult<std::string> read_own_file(Fs& fs, std::string_view vault,
                                                   std::string_view rel,
                                                   uint64_t max_bytes = kOwnFileLimit);
[[nodiscard]] OwnResult<void> write_own_file(Fs& fs, std::string_view vault, std::string_view rel,
                                             std::string_view bytes);

// Which vault the folder at `vault` is, beyond its path: the random id this install
// keeps in the vault's own file "vault-id" (made with `create` when missing) and the
// inode of the vault root. A copy of the vault, or another vault put at its path, is
// another vault; one moved whole within its file system keeps both.
struct VaultIdentity {
  std::string id;  // 32 lowercase hex digits
  uint64_t inode = 0;
  bool operator==(const VaultIdentity&) const = default;
};
// The identity, or the error of reading (ENOENT when the vault has no id and none
// was to be made).
[[nodiscard]] OwnResult<VaultIdentity> vault_identity(Fs& fs, std::string_view vault, bool create);

// Why the database file `name` of the vault's own folder (with its "-wal", "-shm" and
// "-journal" companions) may not be opened: the own folder or one of them is a link or
// not of its kind. None when each is missing or a regular file. SQLite opens a
// database by its name, so this is asked just before each opening.
std::optional<std::string> own_database_problem(Fs& fs, std::string_view vault,
                                                std::string_view name);

}  // namespace quillory::platform

// Where the application keeps its own files, which folder is the default vault, and
// the lenient reading of the settings files.
//
// The Linux stand-ins: the roaming application data folder is $XDG_CONFIG_HOME (else
// ~/.config), the Documents folder is the XDG documents folder (user-dirs.dirs, else
// ~/Documents). None of these functions creates a folder, writes a file or fails: a
// missing known folder or a broken file falls back to a default. Thread rule: safe
// from any thread; global_app_dir is computed once per process.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quillory::platform {

// Names the application data folder, the default vault and the log folder.
inline constexpr std::string_view kProductName = "Quillory";
// The application identifier; also the name of the legacy application data folder.
inline constexpr std::string_view kAppIdentifier = "com.quillory.app";

// The local HTML publisher's id, which also names its settings folder among the
// vault's plug-in folders.
inline constexpr std::string_view kLocalPublisherId = "quillory-local-html-publisher";

// The user's home folder ($HOME, else the password database), or none.
std::optional<std::string> home_dir();
// The roaming application data folder, or none when neither $XDG_CONFIG_HOME nor a
// home folder is known.
std::optional<std::string> roaming_app_data_dir();
// The Documents folder, or none when no home folder is known.
std::optional<std::string> documents_dir(Fs& fs);

// The application data folder under `base` (Quillory, or the legacy folder when only
// that one exists as a folder).
std::string choose_app_dir(Fs& fs, std::string_view base);

// The application data folder, fixed by the first call for the life of the process.
std::string global_app_dir(Fs& fs);
std::string global_settings_path(Fs& fs);
// Where each run keeps its leftover journal (leftover_journal.h), in the application
// data folder, out of every page's and plug-in's reach.
std::string leftover_journal_dir(Fs& fs);
// The vault's hidden folder ".quillory".
std::string vault_hidden_dir(std::string_view vault);
// Documents/Quillory, or the relative path "Quillory".
std::string default_vault_dir(Fs& fs);
// The temporary folder: $TMPDIR (else $TMP, $TEMP, $TEMPDIR, else "/tmp"), which
// must be a folder (ENOTDIR otherwise).
FsResult<std::string> temp_dir(Fs& fs);
// The roaming folder's Quillory, else the temporary folder's Quillory ("/tmp"'s when
// there is none).
std::string log_dir(Fs& fs);
// Every folder that holds the application's own files: the application data folder
// under both of its names, the log folder and the per-application folder of the
// user's data folder ($XDG_DATA_HOME, else ~/.local/share). Nothing written for the
// user belongs in them.
std::vector<std::string> app_own_dirs(Fs& fs);

// The text's single JSON value (whatever its type), or none when it is not UTF-8 or
// does not parse as exactly one JSON value.
std::optional<nlohmann::json> parse_json(std::string_view text);
// The file's single JSON value (whatever its type), or none when the file cannot be
// read, is not UTF-8 or does not parse as exactly one JSON value.
std::optional<nlohmann::json> read_json(Fs& fs, std::string_view path);
// The file's single JSON value (whatever its type), or an empty object when the file
// cannot be read, is not UTF-8 or does not parse as exactly one JSON value.
nlohmann::json read_json_or_empty(Fs& fs, std::string_view path);

// `lastOpenedVault` of `global_settings` when it is a JSON string (unchanged, even
// empty), else default_vault_dir.
std::string vault_from_settings(Fs& fs, const nlohmann::json& global_settings);

// Why `vault` cannot name a vault folder ("vault path is empty", "vault path must be
// absolute: '{}'"), or none when it can: a relative path would be taken against
// whatever folder the process was started in.
std::optional<std::string> vault_path_problem(std::string_view vault);

}  // namespace quillory::platform

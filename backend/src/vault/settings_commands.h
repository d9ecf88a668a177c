// Bodies of the settings commands: the global settings file in the application data
// folder and each vault's settings file in its hidden folder ".quillory".
//
// Texts from the front-end are stored byte for byte (no check that they are JSON),
// except the one key of the global settings that only the back-end writes (see
// VaultRecord); every write replaces the file by rename, so a crash leaves the old or
// the new text.
// Failures answer the system error text ("No such file or directory (os error 2)").
// Thread rule: no state of their own; callers serialise writers of the same file.
#pragma once

#include <expected>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/own_folder.h"
#include "storage/shared_state.h"
#include "vault/backend_choice.h"

namespace quillory::vault {

// The vault path of these commands is absolute: an empty or relative one fails with
// platform::vault_path_problem's text instead of acting on the working folder.

// The hidden folder and the settings file in it are opened as platform/own_folder.h
// says: one that is a link or not of its kind is refused with the text naming it, and
// nothing is written there.

// Creates the hidden folder and, when the vault has no settings file yet, writes the
// default settings in the indented form. An existing file is left byte for byte.
[[nodiscard]] std::expected<void, std::string> init_vault(platform::Fs& fs,
                                                          std::string_view vault_path);

// The vault settings file's text exactly as it is.
[[nodiscard]] platform::OwnResult<std::string> read_vault_settings_file(
    platform::Fs& fs, std::string_view vault_path);

// The vault settings file's text unchanged, or "{}" when it is missing or cannot be
// read (or no vault is named: an empty path); a refused part fails.
[[nodiscard]] std::expected<std::string, std::string> read_vault_settings(
    platform::Fs& fs, std::string_view vault_path);
[[nodiscard]] std::expected<void, std::string> write_vault_settings(platform::Fs& fs,
                                                                    std::string_view vault_path,
                                                                    std::string_view json);
std::string read_global_settings(platform::Fs& fs);

// The vault that start-up opens next: "lastOpenedVault" of the global settings, which
// only the back-end sets, when the user has chosen a vault (init_vault). A settings
// text from the page keeps it whatever the text says, so that no page script can make
// the next start open a folder the user never chose.
class VaultRecord {
 public:
  // `changeable`: whether this run records the vaults the user chooses (the window,
  // whose folder dialog chooses them), or keeps the record as it found it (the command
  // tool, whose vault is its command line's).
  VaultRecord(std::string vault, bool changeable)
      : changeable_(changeable), vault_(std::move(vault)) {}

  std::string vault() const;

  // Writes the page's global settings text with "lastOpenedVault" set to the record:
  // the text unchanged when it says so already, else re-written with that one key
  // changed (the others kept in their order). Fails with "global settings must be a
  // JSON object" for any other text, or with the system's error text.
  [[nodiscard]] std::expected<void, std::string> write_settings(platform::Fs& fs,
                                                                std::string_view json);

  // Makes `vault` the record and writes it into the global settings file, every other
  // key kept (a file that cannot be read as an object counts as empty); nothing when
  // the record is not changeable in this run.
  [[nodiscard]] std::expected<void, std::string> record(platform::Fs& fs, std::string vault);

 private:
  const bool changeable_;
  mutable std::mutex mu_;
  std::string vault_;  // guarded by mu_; also the file's writes go one at a time under it
};

// Moves the vault's database files into "backups" and sets the vault settings back to the folder
// backend (compact form, other keys kept). The running process keeps its provider.
[[nodiscard]] std::expected<void, std::string> reset_to_filesystem(platform::Fs& fs,
                                                                   storage::DbState& db_state);

// Sets `keys` (a JSON object) in the vault settings of `vault`, keeping every other
// key, and writes the file back by rename in the compact form; a missing file counts
// as empty. Answers false, and leaves the file as it is, when it cannot be read or
// does not hold a JSON object; fails with the system's text when it cannot be written.
[[nodiscard]] std::expected<bool, std::string> set_vault_settings_keys(platform::Fs& fs,
                                                                       std::string_view vault,
                                                                       const nlohmann::json& keys);

// When `vault_path` names another vault than the one in use, decides its backend as
// start-up does and swaps it into the shared objects, so that file commands act on the
// vault the user just opened.
[[nodiscard]] std::expected<void, std::string> switch_vault(platform::Fs& fs,
                                                            std::string_view vault_path,
                                                            const BackendOpeners& openers,
                                                            storage::AppStorage& storage,
                                                            storage::LockStateManager& lock_state,
                                                            storage::DbState& db_state);

// Two vault path texts that name the same folder once "." and ".." segments, repeated
// and trailing "/" are resolved lexically.
bool same_vault(std::string_view a, std::string_view b);

}  // namespace quillory::vault

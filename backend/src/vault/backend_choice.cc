/*
 * Decides which storage provider serves a vault and then puts that decision into the shared state.
 * choose_backend gathers provider, lock flags, database facts and start-up error in one
 * BackendChoice, touching no shared object. Any obstacle on the way to the database ends in the
 * folder backend with the reason recorded, so an error result means the folder opener itself
 * failed. install_backend then takes the finished choice and publishes it under the DbState lock.
 */
#include "vault/backend_choice.h"

#include <spdlog/spdlog.h>

#include "platform/app_folders.h"
#include "platform/own_folder.h"
#include "vault/leftovers.h"
#include "vault/settings_commands.h"

namespace quillory::vault {

std::string vault_db_path(std::string_view vault) {
  return platform::join_path(platform::vault_hidden_dir(vault), kDbFileName);
}

std::expected<BackendChoice, std::string> choose_backend(platform::Fs& fs, const std::string& vault,
                                                         const BackendOpeners& openers,
                                                         std::ostream& err) {
  remove_own_leftovers(fs, vault, std::chrono::system_clock::now());
  // Unreadable settings count as empty; a refused own folder is named and the vault
  // is served from its folder without it.
  nlohmann::json settings = nlohmann::json::object();
  std::optional<std::string> own_folder_refused;
  if (auto text = read_vault_settings_file(fs, vault)) {
    // Text that does not parse becomes an empty object; valid JSON of another shape, such as [],
    // gets through here and is stopped by the is_object test below.
    settings = platform::parse_json(*text).value_or(nlohmann::json::object());
  } else if (text.error().refused) {
    own_folder_refused = "The vault's own folder is not used: " + text.error().text;
    err << *own_folder_refused << '\n';
    spdlog::warn("[vault] {}", *own_folder_refused);
  }
  std::string backend = "filesystem";
  bool encrypted = false;
  if (settings.is_object()) {
    auto it = settings.find("storageBackend");
    if (it != settings.end() && it->is_string()) backend = it->get<std::string>();
    auto enc = settings.find("encryptionEnabled");
    // Only a JSON true counts: the string "true" or the number 1 leaves encryption off.
    encrypted = enc != settings.end() && enc->is_boolean() && enc->get<bool>();
  }

  BackendChoice choice;
  choice.db_state.vault_path = vault;
  // Later assignments cannot overwrite a refusal: it leaves the settings empty, so the backend
  // stays "filesystem" and the function returns before them.
  choice.startup_error = std::move(own_folder_refused);
  // Moves `choice` out, so it may run once, as the last step, after every field has been set.
  auto folder_backend = [&]() -> std::expected<BackendChoice, std::string> {
    auto opened = openers.open_fs(vault);
    if (!opened) return std::unexpected(opened.error());
    choice.provider = std::move(*opened);
    return std::move(choice);
  };
  // The lock guards a database: a vault kept as plain files by choice starts open
  // whatever its encryption setting says, or it could never be unlocked.
  if (backend != "libsql") return folder_backend();

  const std::string db_path = vault_db_path(vault);
  choice.db_state.db_path = db_path;
  // Tested before encryption, so a vault without its database file is not put behind a lock that
  // no database could open.
  if (!fs.stat(db_path)) {
    err << "Database file not found \xE2\x80\x94 waiting for user decision\n";
    choice.startup_error = std::string(kDbFileMissing);
    return folder_backend();
  }
  if (encrypted) {
    // No open is tried here, since open_libsql works without a passphrase.
    choice.lock_flags = {true, true};
    return folder_backend();
  }
  if (auto problem = platform::own_database_problem(fs, vault, kDbFileName)) {
    err << "libSQL init failed, reverting to filesystem: " << *problem << '\n';
    choice.startup_error = std::move(*problem);
    return folder_backend();
  }
  auto opened = openers.open_libsql(db_path, vault);
  if (opened) {
    choice.provider = std::move(*opened);
    choice.db_state.open = true;
    return choice;
  }
  err << "libSQL init failed, reverting to filesystem: " << opened.error() << '\n';
  choice.startup_error = opened.error();
  return folder_backend();
}

std::expected<void, std::string> install_backend(BackendChoice choice, storage::AppStorage& storage,
                                                 storage::LockStateManager& lock_state,
                                                 storage::DbState& db_state) {
  auto db = db_state.lock();
  if (!db) return std::unexpected(db.error());
  auto swapped = storage.replace(std::move(choice.provider));
  // Returning before the next two writes keeps the database facts and lock flags matching the
  // provider still in place.
  if (!swapped) return swapped;
  **db = std::move(choice.db_state);
  lock_state.reset(choice.lock_flags);
  return {};
}

}  // namespace quillory::vault

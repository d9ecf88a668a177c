/*
 * Reads, writes and edits the JSON settings of a vault and of the application, and moves the
 * running process from one vault to another. Vault settings go through the own-folder helpers,
 * which can refuse a part of the hidden folder, while global settings use plain paths in the
 * application folder. VaultRecord holds the last opened vault in memory and puts it into each
 * global settings text it writes. Resetting and switching vaults copy or compare the path under
 * the DbState lock, release it, and only then do the slower work. Failures come back as text, not
 * as exceptions.
 */
#include "vault/settings_commands.h"

#include <filesystem>
#include <iostream>

#include "ipc/value_writer.h"
#include "platform/app_folders.h"
#include "platform/own_folder.h"
#include "platform/utf8.h"
#include "vault/storage_mode.h"

namespace quillory::vault {
namespace {

using platform::Fs;

constexpr char kLastOpenedVault[] = "lastOpenedVault";

// A missing, unreadable or non-UTF-8 file all give "{}", so the caller cannot tell them apart. The
// text is not parsed here, so it may still be invalid JSON.
std::string read_text_or_empty_object(Fs& fs, const std::string& path) {
  auto text = fs.read_file(path);
  if (!text || !platform::is_valid_utf8(*text)) return "{}";
  return std::move(*text);
}

constexpr std::string_view kVaultSettingsName = "settings.json";

std::expected<void, std::string> fs_error(const platform::FsError& e) {
  return std::unexpected(e.message());
}

std::expected<void, std::string> write_settings_file(Fs& fs, const std::string& dir,
                                                     const std::string& path,
                                                     std::string_view text) {
  // The folder must exist before the atomic write can put a file in it, as on a first run.
  if (auto made = fs.create_dirs(dir); !made) return fs_error(made.error());
  if (auto written = fs.write_atomic(path, text); !written) return fs_error(written.error());
  return {};
}

// Says the same of the backend as reset_to_filesystem does: "filesystem" with encryption off.
ipc::OrderedJson default_vault_settings() {
  ipc::OrderedJson s = ipc::OrderedJson::object();
  s["autoLockOnMinimize"] = false;
  s["autoLockTimeout"] = 15;
  s["encryptionEnabled"] = false;
  s["enterMode"] = "paragraph";
  s["favourites"] = ipc::OrderedJson::array();
  s["recent"] = ipc::OrderedJson::array();
  s["sidebarView"] = "tree";
  s["storageBackend"] = "filesystem";
  s["ver"] = "0.5.0";
  return s;
}

// Works on the text alone, so links are not followed and the disk is not asked. "/a/./b/../c//"
// becomes "/a/c/" and then "/a/c"; the size test keeps the root "/" from shrinking to an empty
// text.
std::string normal_form(std::string_view path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::expected<void, std::string> init_vault(Fs& fs, std::string_view vault_path) {
  if (auto problem = platform::vault_path_problem(vault_path)) return std::unexpected(*problem);
  auto hidden = platform::open_own_dir(fs, vault_path, "", true);
  if (!hidden) return std::unexpected(std::move(hidden.error().text));
  // Closes the folder handle on each return below, early ones included.
  platform::DirCloser closer(fs, hidden->handle);
  if (auto problem = platform::own_file_problem(fs, *hidden, kVaultSettingsName)) {
    return std::unexpected(std::move(problem->text));
  }
  // Whatever entry already has the name ends the call with success, so calling this again on an
  // existing vault does not reset its settings.
  if (fs.lstat_at(hidden->handle, kVaultSettingsName)) return {};
  auto text = ipc::encode_pretty(default_vault_settings());
  if (!text) return std::unexpected(text.error());
  if (auto written = platform::write_own_file(fs, *hidden, kVaultSettingsName, *text); !written) {
    return std::unexpected(std::move(written.error().text));
  }
  // The hidden folder needs no attribute here: a name starting with "." is hidden.
  return {};
}

platform::OwnResult<std::string> read_vault_settings_file(Fs& fs, std::string_view vault_path) {
  return platform::read_own_file(fs, vault_path, kVaultSettingsName);
}

std::expected<std::string, std::string> read_vault_settings(Fs& fs, std::string_view vault_path) {
  // No vault yet has no settings; a relative path names no vault of ours.
  if (vault_path.empty()) return "{}";
  if (auto problem = platform::vault_path_problem(vault_path)) return std::unexpected(*problem);
  auto text = read_vault_settings_file(fs, vault_path);
  if (!text) {
    // Missing or unreadable settings are defaults; a part that is refused is named.
    if (text.error().refused) return std::unexpected(std::move(text.error().text));
    return "{}";
  }
  if (!platform::is_valid_utf8(*text)) return "{}";
  return std::move(*text);
}

std::expected<void, std::string> write_vault_settings(Fs& fs, std::string_view vault_path,
                                                      std::string_view json) {
  if (auto problem = platform::vault_path_problem(vault_path)) return std::unexpected(*problem);
  if (auto written = platform::write_own_file(fs, vault_path, kVaultSettingsName, json); !written) {
    return std::unexpected(std::move(written.error().text));
  }
  return {};
}

std::string read_global_settings(Fs& fs) {
  return read_text_or_empty_object(fs, platform::global_settings_path(fs));
}

std::string VaultRecord::vault() const {
  std::lock_guard lock(mu_);
  return vault_;
}

std::expected<void, std::string> VaultRecord::write_settings(Fs& fs, std::string_view json) {
  std::lock_guard lock(mu_);
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next test
  // refuses together with arrays, numbers and other non-objects.
  auto settings = ipc::OrderedJson::parse(json, nullptr, false);
  if (settings.is_discarded() || !settings.is_object()) {
    return std::unexpected(std::string("global settings must be a JSON object"));
  }
  auto said = settings.find(kLastOpenedVault);
  // Keeps the page's own bytes, spacing included, for when the key already matches. With "/a"
  // recorded, a text naming "/a" is written as it came; one naming "/b", naming a number or
  // lacking the key is encoded again with "/a".
  std::string text(json);
  if (said == settings.end() || !said->is_string() || said->get<std::string>() != vault_) {
    settings[kLastOpenedVault] = vault_;
    auto written = ipc::encode_compact(settings);
    if (!written) return std::unexpected(written.error());
    text = std::move(*written);
  }
  return write_settings_file(fs, platform::global_app_dir(fs), platform::global_settings_path(fs),
                             text);
}

std::expected<void, std::string> VaultRecord::record(Fs& fs, std::string vault) {
  // Needs no lock because changeable_ is const. A run that may not change the record answers
  // success and touches neither the file nor vault_.
  if (!changeable_) return {};
  std::lock_guard lock(mu_);
  const std::string path = platform::global_settings_path(fs);
  // Stays an empty object unless the file holds a readable one, so a damaged file is replaced by
  // one with this single key.
  ipc::OrderedJson settings = ipc::OrderedJson::object();
  if (auto text = fs.read_file(path); text && platform::is_valid_utf8(*text)) {
    auto read = ipc::OrderedJson::parse(*text, nullptr, false);
    if (!read.is_discarded() && read.is_object()) settings = std::move(read);
  }
  settings[kLastOpenedVault] = vault;
  auto text = ipc::encode_compact(settings);
  if (!text) return std::unexpected(text.error());
  auto written = write_settings_file(fs, platform::global_app_dir(fs), path, *text);
  // Memory follows the file only after a successful write. Setting it earlier would let a later
  // write_settings store a vault whose recording had failed.
  if (written) vault_ = std::move(vault);
  return written;
}

std::expected<void, std::string> reset_to_filesystem(Fs& fs, storage::DbState& db_state) {
  std::string vault;
  {
    auto db = db_state.lock();
    if (!db) return std::unexpected(db.error());
    // Copied so that the lock is free again before any file is moved.
    vault = (*db)->vault_path;
  }
  // The database is set aside rather than deleted: it may hold notes that exist
  // nowhere else.
  if (auto kept = move_db_files_to_backups(fs, vault); !kept) {
    return std::unexpected(kept.error());
  }
  // A vault without settings already opens from its folder; a settings file that
  // cannot be read, parsed or edited as an object stays as it is.
  if (auto text = read_vault_settings_file(fs, vault); !text && text.error().missing()) return {};
  // The database files have already left their place here, so a failure from this step leaves them
  // in "backups" with the settings unchanged.
  auto changed = set_vault_settings_keys(
      fs, vault, {{"storageBackend", "filesystem"}, {"encryptionEnabled", false}});
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::expected<bool, std::string> set_vault_settings_keys(Fs& fs, std::string_view vault,
                                                         const nlohmann::json& keys) {
  auto text = read_vault_settings_file(fs, vault);
  // Stays empty when the text does not parse or the file is unreadable for a reason other than
  // missing or refused; both then answer false below.
  std::optional<nlohmann::json> settings;
  if (text) {
    settings = platform::parse_json(*text);
  } else if (text.error().missing()) {
    settings = nlohmann::json::object();
  } else if (text.error().refused) {
    return std::unexpected(std::move(text.error().text));
  }
  // A file holding just null passes too, since assigning the first key turns null into an object.
  if (!settings || !(settings->is_object() || settings->is_null())) return false;
  // Replaces a key's whole value without merging nested objects. This JSON type sorts its keys, so
  // {"z":1,"a":2} is written back with "a" first, unlike the global settings, which keep their
  // order.
  for (const auto& [key, value] : keys.items()) (*settings)[key] = value;
  std::string out;
  // dump throws on a string that is not valid UTF-8; this happens before the write, so the file
  // keeps its old text.
  try {
    out = settings->dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("JSON error: ") + e.what());
  }
  if (auto written = platform::write_own_file(fs, vault, kVaultSettingsName, out); !written) {
    return std::unexpected(std::move(written.error().text));
  }
  return true;
}

bool same_vault(std::string_view a, std::string_view b) { return normal_form(a) == normal_form(b); }

std::expected<void, std::string> switch_vault(Fs& fs, std::string_view vault_path,
                                              const BackendOpeners& openers,
                                              storage::AppStorage& storage,
                                              storage::LockStateManager& lock_state,
                                              storage::DbState& db_state) {
  {
    auto db = db_state.lock();
    if (!db) return std::unexpected(db.error());
    // Opening the vault already in use changes nothing, also when its path is spelt differently,
    // such as with a trailing "/".
    if (same_vault((*db)->vault_path, vault_path)) return {};
  }
  // Decided before any shared object is handed over, so a failure here leaves the current vault in
  // use.
  auto choice = choose_backend(fs, std::string(vault_path), openers, std::cerr);
  if (!choice) return std::unexpected(choice.error());
  return install_backend(std::move(*choice), storage, lock_state, db_state);
}

}  // namespace quillory::vault

#include "platform/app_folders.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/utf8.h"

namespace quillory::platform {
namespace {

bool is_dir(Fs& fs, const std::string& path) {
  auto st = fs.stat(path);
  return st && st->type == FileType::kDirectory;
}

// The XDG_DOCUMENTS_DIR line of user-dirs.dirs: a double-quoted path that is
// absolute or starts with "$HOME/". A value equal to $HOME itself means the user has
// no documents folder of its own, which the XDG rules treat as unset.
std::optional<std::string> documents_from_user_dirs(Fs& fs, const std::string& config,
                                                    const std::string& home) {
  auto text = fs.read_file(join_path(config, "user-dirs.dirs"), 1 << 20);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string line;
  std::optional<std::string> found;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, kKey.size(), kKey) != 0) continue;
    const size_t value_start = start + kKey.size();
    const size_t end = line.find('"', value_start);
    if (end == std::string::npos) continue;
    std::string value = line.substr(value_start, end - value_start);
    if (value.starts_with("$HOME")) {
      value = home + value.substr(5);
    } else if (!value.starts_with("/")) {
      continue;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    found = value;  // the last assignment wins, as in the shell
  }
  if (found && *found == home) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::string> vault_path_problem(std::string_view vault) {
  if (vault.empty()) return std::string("vault path is empty");
  if (!vault.starts_with('/')) return fmt::format("vault path must be absolute: '{}'", vault);
  return std::nullopt;
}

std::optional<std::string> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home);
  const passwd* pw = getpwuid(getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    return std::string(pw->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::string> roaming_app_data_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Relative values are invalid under the XDG rules and are ignored.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return join_path(*home, ".config");
}

std::optional<std::string> documents_dir(Fs& fs) {
  auto home = home_dir();
  if (!home) return std::nullopt;
  if (auto config = roaming_app_data_dir()) {
    if (auto docs = documents_from_user_dirs(fs, *config, *home)) return docs;
  }
  return join_path(*home, "Documents");
}

std::string choose_app_dir(Fs& fs, std::string_view base) {
  std::string fresh = join_path(base, kProductName);
  std::string legacy = join_path(base, kAppIdentifier);
  if (is_dir(fs, legacy) && !is_dir(fs, fresh)) return legacy;
  return fresh;
}

std::string global_app_dir(Fs& fs) {
  // A function-local static: concurrent first callers wait for one initialiser.
  static const std::string dir = choose_app_dir(fs, roaming_app_data_dir().value_or("."));
  return dir;
}

std::string global_settings_path(Fs& fs) { return join_path(global_app_dir(fs), "settings.json"); }

std::string leftover_journal_dir(Fs& fs) { return join_path(global_app_dir(fs), "journal"); }

std::string vault_hidden_dir(std::string_view vault) { return join_path(vault, ".quillory"); }

std::string default_vault_dir(Fs& fs) {
  auto docs = documents_dir(fs);
  if (!docs) return std::string(kProductName);
  return join_path(*docs, kProductName);
}

FsResult<std::string> temp_dir(Fs& fs) {
  std::string dir = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      dir = value;
      break;
    }
  }
  auto st = fs.stat(dir);
  if (!st) return std::unexpected(std::move(st.error()));
  if (st->type != FileType::kDirectory) return std::unexpected(FsError{ENOTDIR, dir});
  return dir;
}

std::string log_dir(Fs& fs) {
  if (auto roaming = roaming_app_data_dir()) return join_path(*roaming, kProductName);
  return join_path(temp_dir(fs).value_or("/tmp"), kProductName);
}

std::vector<std::string> app_own_dirs(Fs& fs) {
  std::vector<std::string> dirs{log_dir(fs)};
  if (auto roaming = roaming_app_data_dir()) {
    dirs.push_back(join_path(*roaming, kProductName));
    dirs.push_back(join_path(*roaming, kAppIdentifier));
  }
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dirs.push_back(join_path(xdg, kAppIdentifier));
  } else if (auto home = home_dir()) {
    dirs.push_back(join_path(join_path(*home, ".local/share"), kAppIdentifier));
  }
  return dirs;
}

std::optional<nlohmann::json> parse_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The parser would skip a byte-order mark; a settings file that starts with one is
  // treated as broken, like any other text that is not exactly one JSON value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<nlohmann::json> read_json(Fs& fs, std::string_view path) {
  auto text = fs.read_file(path);
  if (!text) return std::nullopt;
  return parse_json(*text);
}

nlohmann::json read_json_or_empty(Fs& fs, std::string_view path) {
  // Unreadable and broken settings count as empty: start-up goes on with defaults.
  return read_json(fs, path).value_or(nlohmann::json::object());
}

std::string vault_from_settings(Fs& fs, const nlohmann::json& global_settings) {
  if (global_settings.is_object()) {
    auto it = global_settings.find("lastOpenedVault");
    if (it != global_settings.end() && it->is_string()) return it->get<std::string>();
  }
  return default_vault_dir(fs);
}

}  // namespace quillory::platform

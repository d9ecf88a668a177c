// The start-up decision shared by the desktop run and the headless tool: application
// data folder, vault choice, vault folders, the storage backend and the shared state,
// and the pruning of old log files.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "platform/fs.h"
#include "vault/backend_choice.h"

namespace quillory::app {

// What differs between the desktop window and the command tool.
struct StartOptions {
  // The vault to open in place of the recorded one (the command tool's own choice;
  // absolute). It is not recorded for the next start.
  std::optional<std::string> vault;
  // Whether a vault chosen in this run (init_vault) becomes the one the next start
  // opens: the window's choices do, the command tool's do not.
  bool records_vault_choice = true;
  // Places outside the vault that the commands may use, each with everything below
  // it (the command tool's, which has no file dialogs; absolute).
  std::vector<std::string> places;
  // The first pause after a run of wrong passphrases (see PassphraseTries).
  std::chrono::milliseconds passphrase_wait = vault::PassphraseTries::kFirstWait;
};

// Runs the start-up steps for the current HOME/XDG_* environment and builds the
// context: the vault is the one the global settings record (or the default), the
// run's leftover journal starts, and what killed runs recorded there is removed on a
// thread of its own. Folder-creation errors are ignored and unreadable settings count
// as empty;
// `err` receives the lines about the database file. Fails only when the folder
// backend itself cannot be built. REQUIRES: `fs` and `app` outlive the context.
[[nodiscard]] std::expected<std::unique_ptr<AppContext>, std::string> start_up(
    platform::Fs& fs, AppHandle& app, vault::BackendOpeners openers, std::ostream& err,
    StartOptions options = {});

// Deletes the "debug*.log" files directly inside `dir` that were last written more
// than seven days before `now`; folders, links and other names stay. Errors are
// ignored.
void prune_logs(platform::Fs& fs, const std::string& dir,
                std::chrono::system_clock::time_point now);

}  // namespace quillory::app

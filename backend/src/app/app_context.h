// AppContext: everything a command can reach besides its JSON arguments.
//
// Start-up builds one per process (the desktop shell and the headless tool alike) and
// keeps it alive until the process ends; commands receive it by reference from
// dispatch_command. Thread rule: the members are safe to use from any thread (each
// shared object has its own mutex; `fs` and `app` are thread-safe by contract).
#pragma once

#include "app/app_handle.h"
#include "app/file_grants.h"
#include "platform/fs.h"
#include "storage/shared_state.h"
#include "vault/backend_choice.h"
#include "vault/leftovers.h"
#include "vault/passphrase_tries.h"

namespace quillory::app {

struct AppContext {
  platform::Fs& fs;
  AppHandle& app;
  // How a vault's backend is opened, at start-up and when the user switches vaults.
  vault::BackendOpeners openers;
  storage::AppStorage storage;
  storage::LockStateManager lock_state;
  storage::DbState db_state;
  storage::StartupError startup_error;
  // Walks of opened vaults for leftovers, which no command waits for.
  vault::LeftoverSweeps leftover_sweeps{};
  // Every passphrase given to the back-end in this run, counted so that guessing is slow.
  vault::PassphraseTries passphrase_tries{};
  // The paths outside the vault that the user chose in file dialogs of this run.
  FileGrants grants{fs, false};
};

}  // namespace quillory::app

// AppContext: everything a command can reach besides its JSON arguments.
//
// Start-up builds one per process (the desktop shell and the headless tool alike);
// commands receive it by reference from dispatch_command. It goes only once every
// command it started has ended (`runs`, the last member, waits for them before the
// others go). Thread rule: the members are safe to use from any thread (each shared
// object has its own mutex; `fs` and `app` are thread-safe by contract).
#pragma once

#include <memory>

#include "app/app_handle.h"
#include "app/command_runs.h"
#include "app/file_grants.h"
#include "platform/fs.h"
#include "platform/leftover_journal.h"
#include "storage/shared_state.h"
#include "vault/backend_choice.h"
#include "vault/leftovers.h"
#include "vault/passphrase_tries.h"
#include "vault/settings_commands.h"

namespace quillory::app {

// This run's leftover journal, set as the Fs's recorder for as long as it lives.
class JournalAttachment {
 public:
  JournalAttachment() = default;
  JournalAttachment(platform::Fs& fs, std::unique_ptr<platform::LeftoverJournal> journal)
      : fs_(&fs), journal_(std::move(journal)) {
    fs_->set_leftover_recorder(journal_.get());
  }
  JournalAttachment(JournalAttachment&& other) noexcept
      : fs_(other.fs_), journal_(std::move(other.journal_)) {
    other.fs_ = nullptr;
  }
  JournalAttachment& operator=(JournalAttachment&&) = delete;
  ~JournalAttachment() {
    if (fs_ != nullptr && journal_) fs_->set_leftover_recorder(nullptr);
  }

 private:
  platform::Fs* fs_ = nullptr;
  std::unique_ptr<platform::LeftoverJournal> journal_;
};

struct AppContext {
  platform::Fs& fs;
  AppHandle& app;
  // How a vault's backend is opened, at start-up and when the user switches vaults.
  vault::BackendOpeners openers;
  storage::AppStorage storage;
  storage::LockStateManager lock_state;
  storage::DbState db_state;
  storage::StartupError startup_error;
  // What this run stages and sets aside, recorded until the end of everything below.
  JournalAttachment journal{};
  // Removals of what killed runs left, which no command waits for.
  vault::LeftoverSweeps leftover_sweeps{};
  // Every passphrase given to the back-end in this run, counted so that guessing is slow.
  vault::PassphraseTries passphrase_tries{};
  // The vault the next start opens, as the back-end itself recorded it.
  vault::VaultRecord vault_record{std::string(), false};
  // The places outside the vault that the user chose in file dialogs of this run (or
  // that the command tool's command line names).
  FileGrants grants{fs};
  // The commands started on this context, in their order; last, so that its
  // destructor waits for them while everything they use is still there.
  CommandRuns runs{};
};

}  // namespace quillory::app

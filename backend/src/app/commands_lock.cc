// Lock and storage-mode commands of the encrypted database vault.
#include "app/command_table.h"

namespace quillory::app {

std::vector<Command> lock_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      unavailable_command("check_db_passphrase", kSync, kAlways),
      unavailable_command("unlock_db", kSync, kAlways),
      {"lock_db", kAsync, kAlways,
       [](Call& call) {
         call.ctx.lock_state.lock_state_lock();
         return answer_ok(nullptr);
       }},
      {"get_lock_status", kAsync, kAlways,
       [](Call& call) {
         const storage::LockFlags flags = call.ctx.lock_state.lock_state_get();
         ipc::OrderedJson status = ipc::OrderedJson::object();
         status["is_locked"] = flags.is_locked;
         status["encryption_enabled"] = flags.encryption_enabled;
         return answer_ok(status);
       }},
      unavailable_command("export_db_to_fs", kSync, kAlways),
      unavailable_command("migrate_fs_to_db", kSync, kAlways),
  };
}

}  // namespace quillory::app

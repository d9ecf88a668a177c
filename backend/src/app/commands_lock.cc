// Lock and storage-mode commands of the encrypted database vault.
#include "app/command_table.h"
#include "app/places.h"
#include "vault/lock_commands.h"
#include "vault/storage_mode.h"

namespace quillory::app {

std::vector<Command> lock_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      // A passphrase may wait up to half a minute before it is checked (see
      // PassphraseTries): it runs beside the other commands and holds none back.
      {"check_db_passphrase", kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(passphrase, call.args.optional("passphrase", ipc::read_string));
         return answer(vault::check_db_passphrase(
             call.ctx.fs, call.ctx.db_state, call.ctx.passphrase_tries, std::move(passphrase)));
       }},
      {"unlock_db", kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(passphrase, call.args.required("passphrase", ipc::read_string));
         return answer(vault::unlock_db(call.ctx.fs, call.ctx.storage, call.ctx.lock_state,
                                        call.ctx.db_state, call.ctx.passphrase_tries,
                                        std::move(passphrase)));
       }},
      {"lock_db", kConcurrent, kAllowedWhileLocked,
       [](Call& call) { return answer(vault::lock_db(call.ctx.lock_state, call.ctx.db_state)); }},
      {"get_lock_status", kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         const storage::LockFlags flags = call.ctx.lock_state.lock_state_get();
         ipc::OrderedJson status = ipc::OrderedJson::object();
         status["is_locked"] = flags.is_locked;
         status["encryption_enabled"] = flags.encryption_enabled;
         return answer_ok(status);
       }},
      {"export_db_to_fs", kOrdered, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(target, call.args.required("targetDir", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         // The decrypted notes go only where the user chose to put them.
         if (auto refused =
                 place_refusal(call.ctx, target, FileGrants::Use::kFolder, "the export folder")) {
           return answer_err(*refused);
         }
         return answer(vault::export_db_to_fs(call.ctx.storage, call.ctx.db_state, target));
       }},
      // Reads the whole folder tree, so it waits for the vault to be unlocked.
      {"migrate_fs_to_db", kOrdered, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(passphrase, call.args.optional("passphrase", ipc::read_string));
         QUILLORY_ARG(force, call.args.required("force", ipc::read_bool));
         QUILLORY_UNLOCKED(call);
         auto& ctx = call.ctx;
         return answer(vault::migrate_fs_to_db(ctx.fs, ctx.storage, ctx.lock_state, ctx.db_state,
                                               std::move(passphrase), force));
       }},
      // What the folder holds that its database lacks, asked before the database is
      // used; then the use itself, the folder's newer notes brought in unless the user
      // chose to keep the database as it is.
      {"compare_existing_db", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(passphrase, call.args.required("passphrase", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         auto& ctx = call.ctx;
         return answer(vault::compare_existing_db(ctx.fs, ctx.storage, ctx.passphrase_tries,
                                                  std::move(passphrase)));
       }},
      {"use_existing_db", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(passphrase, call.args.required("passphrase", ipc::read_string));
         QUILLORY_ARG(bring_in, call.args.optional("bringIn", ipc::read_bool));
         QUILLORY_UNLOCKED(call);
         auto& ctx = call.ctx;
         return answer(vault::use_existing_db(ctx.fs, ctx.storage, ctx.lock_state, ctx.db_state,
                                              ctx.passphrase_tries, std::move(passphrase),
                                              bring_in.value_or(true)));
       }},
      // The way back to plain files: what it would replace, then the move itself.
      {"plan_db_to_fs", kOrdered, kVaultContent,
       [](Call& call) {
         QUILLORY_UNLOCKED(call);
         return answer(vault::plan_db_to_fs(call.ctx.storage, call.ctx.db_state));
       }},
      {"move_db_to_fs", kOrdered, kVaultContent,
       [](Call& call) {
         QUILLORY_UNLOCKED(call);
         auto& ctx = call.ctx;
         return answer(
             vault::move_db_to_fs(ctx.fs, ctx.storage, ctx.lock_state, ctx.db_state, ctx.openers));
       }},
  };
}

}  // namespace quillory::app

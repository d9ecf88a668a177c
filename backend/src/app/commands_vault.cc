// Settings and file commands: thin adapters between the IPC layer and the settings
// files or the active storage provider.
#include <algorithm>

#include "app/command_table.h"
#include "app/places.h"
#include "platform/app_folders.h"
#include "vault/settings_commands.h"

namespace quillory::app {
namespace {

using storage::StorageProvider;
using storage::StorageResult;

// Paths from the front-end may use "\" as separator where the folder is searched or
// probed; the provider sees "/" only.
std::string forward_slashes(std::string path) {
  // Works on its own copy, so the caller's path keeps its separators: "notes\a.md" comes back as
  // "notes/a.md", and a path without backslashes comes back unchanged.
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The rows of the commands that answer the boolean of one provider call on one path.
Command path_bool_command(std::string_view name, std::string_view key,
                          StorageResult<bool> (StorageProvider::*op)(std::string_view) const) {
  // The closure copies the view in `key`, not its characters, so callers must pass text that lives
  // as long as the table, such as a string literal. The "delete_file" row, for example, reads
  // "filePath" and ends in remove_file on the active provider.
  return {name, CommandKind::kConcurrent, Locking::kVaultContent, [key, op](Call& call) {
            QUILLORY_ARG(path, call.args.required(key, ipc::read_string));
            // Arguments are decoded before the lock is checked, so a malformed call is refused for
            // its arguments even while the vault is locked.
            QUILLORY_UNLOCKED(call);
            return answer(call.ctx.storage.with_provider(
                [&](const StorageProvider& p) { return (p.*op)(path); }));
          }};
}

}  // namespace

// The dispatcher only copies a row's Locking value into the Call; it refuses nothing itself. A new
// kVaultContent row therefore needs its own QUILLORY_UNLOCKED line, placed before its first use of
// the provider.
std::vector<Command> vault_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      // Settings.
      {"init_vault", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(vault, call.args.required("vaultPath", ipc::read_string));
         auto& ctx = call.ctx;
         // Checked first, so an unusable path is rejected before any grant is looked up or any
         // folder prepared.
         if (auto problem = platform::vault_path_problem(vault)) {
           return answer_err(ipc::ErrorCode::kInvalidPath, *problem);
         }
         // The vault of this run and the default one are the back-end's own; any other
         // is a folder the user picked in the folder dialog ("Change directory").
         const bool own = !open_vault_refusal(ctx, vault) ||
                          vault::same_vault(vault, platform::default_vault_dir(ctx.fs));
         // The refusal is worked out for the back-end's own vaults too, but then ignored. The
         // default vault without a grant gives a refusal with `own` true and goes on; a foreign
         // folder without a grant stops here.
         if (auto refused = place_refusal(ctx, vault, FileGrants::Use::kFolder, "the vault folder");
             refused && !own) {
           return answer_err(*refused);
         }
         // Prepares the folder before anything is switched. It is given only the file system and
         // the path, so a failure here leaves the storage, lock and database state of the current
         // vault as they were.
         if (auto made = vault::init_vault(ctx.fs, vault); !made) return answer(made);
         // Must succeed before the vault is recorded below; otherwise a vault that could not be
         // opened would be remembered as the chosen one.
         if (auto switched = vault::switch_vault(ctx.fs, vault, ctx.openers, ctx.storage,
                                                 ctx.lock_state, ctx.db_state);
             !switched) {
           return answer(switched);
         }
         // Opening the vault that is already on record succeeds without writing the record again.
         if (vault::same_vault(vault, ctx.vault_record.vault())) return answer_ok(nullptr);
         // By now the switch has happened, so a rejection from this line means that the record
         // failed, not that the previous vault is still in use.
         return answer(ctx.vault_record.record(ctx.fs, vault));
       }},
      {"read_global_settings", kOrdered, kAllowedWhileLocked,
       [](Call& call) { return answer_ok(vault::read_global_settings(call.ctx.fs)); }},
      {"write_global_settings", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(json, call.args.required("json", ipc::read_string));
         // Goes through the vault record, the same object that init_vault uses to store the chosen
         // vault, instead of writing the settings separately.
         return answer(call.ctx.vault_record.write_settings(call.ctx.fs, json));
       }},
      {"read_vault_settings", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(vault, call.args.required("vaultPath", ipc::read_string));
         // No vault yet has no settings.
         if (vault.empty()) return answer_ok("{}");
         // Has to follow the empty check: only the vault of this run passes here, and an empty
         // path would be judged like any other path.
         if (auto refused = open_vault_refusal(call.ctx, vault)) return answer_err(*refused);
         return answer(vault::read_vault_settings(call.ctx.fs, vault));
       }},
      {"write_vault_settings", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(vault, call.args.required("vaultPath", ipc::read_string));
         QUILLORY_ARG(json, call.args.required("json", ipc::read_string));
         // Unlike the read above, an empty path gets no special answer and goes through this check
         // as well.
         if (auto refused = open_vault_refusal(call.ctx, vault)) return answer_err(*refused);
         return answer(vault::write_vault_settings(call.ctx.fs, vault, json));
       }},
      {"reset_to_filesystem", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         return answer(vault::reset_to_filesystem(call.ctx.fs, call.ctx.db_state));
       }},

      // Ending the application.
      {"quit_app", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         {
           // A poisoned lock skips the flush; the application still ends.
           auto guard = call.ctx.storage.lock();
           // Taking the lock waits for a storage command in progress. The inner block then
           // releases it before the exit is requested, so closing down never waits on a lock held
           // by this thread.
           if (guard) (**guard)->flush();
         }
         call.ctx.app.exit(0);
         return answer_ok(nullptr);
       }},

      // Files.
      {"is_file", kOrdered, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("path", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         // Only the probe is normalised: "C:\notes\a.md" is looked up as "C:/notes/a.md". The read
         // and write commands below pass their paths on as they came.
         const std::string probe = forward_slashes(path);
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.is_file(probe); }));
       }},
      // The page reads and writes the notes it edits as notes: a folder vault then
      // refuses a write over a change made on disk that the page has not read.
      {"read_file", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.read_note(path); }));
       }},
      {"write_file", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_ARG(text, call.args.required("text", ipc::read_string));
         // The user chose to replace what is on disk (or to save a removed note again).
         QUILLORY_ARG(overwrite, call.args.optional("overwrite", ipc::read_bool));
         QUILLORY_UNLOCKED(call);
         // A missing `overwrite` counts as false, so replacing a newer file on disk takes an
         // explicit true.
         return answer(call.ctx.storage.with_provider([&](const StorageProvider& p) {
           return p.write_note(path, text, overwrite.value_or(false));
         }));
       }},
      {"write_file_bytes", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_ARG(bytes, call.args.required("bytes", ipc::read_bytes));
         QUILLORY_UNLOCKED(call);
         // Takes no overwrite choice: the bytes go through write_bytes, not through the note call
         // with its check for changes on disk.
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.write_bytes(path, bytes); }));
       }},
      path_bool_command("delete_file", "filePath", &StorageProvider::remove_file),
      path_bool_command("create_dir_recursive", "dirPath", &StorageProvider::create_dir_all),
      path_bool_command("delete_dir", "dirPath", &StorageProvider::delete_dir_all),
      {"rename_file_cmd", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_ARG(new_name, call.args.required("newName", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.rename_entry(path, new_name); }));
       }},
      {"move_files", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(paths, call.args.required("filePaths", ipc::read_string_list));
         QUILLORY_ARG(dest, call.args.required("destDir", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         // One lock for the whole list: the first failure stops it, earlier moves stay.
         return answer(
             call.ctx.storage.with_provider([&](const StorageProvider& p) -> StorageResult<bool> {
               // With three paths where the second fails, the first stays moved, the third is
               // never tried and the answer is the second one's error.
               for (const std::string& path : paths) {
                 auto moved = p.move_entry(path, dest);
                 if (!moved) return std::unexpected(std::move(moved.error()));
               }
               // Also the answer for an empty list. It means that no move returned an error; the
               // boolean of a single move is not looked at.
               return true;
             }));
       }},
      // Both carry each file's text unless `withTexts` is false.
      {"read_directory", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(dir, call.args.required("dir", ipc::read_string));
         QUILLORY_ARG(with_texts, call.args.optional("withTexts", ipc::read_bool));
         QUILLORY_UNLOCKED(call);
         return answer(call.ctx.storage.with_provider([&](const StorageProvider& p) {
           // Leaving the texts out is a different provider call, not a listing trimmed afterwards
           // as in find_files below.
           return with_texts.value_or(true) ? p.list_directory(dir) : p.list_entries(dir);
         }));
       }},
      {"find_files", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("path", ipc::read_string));
         QUILLORY_ARG(name, call.args.required("name", ipc::read_string));
         QUILLORY_ARG(with_texts, call.args.optional("withTexts", ipc::read_bool));
         QUILLORY_UNLOCKED(call);
         const std::string folder = forward_slashes(path);
         auto hits = call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.search(folder, name); });
         // The search takes no option for texts, so they are dropped from its result once the
         // provider call is over. A failed search skips this and is answered with its error.
         if (hits && !with_texts.value_or(true)) {
           // Empties the text but keeps the entry: three hits stay three entries, each with an
           // empty file_text.
           for (storage::FileEntry& e : hits->files) e.file_text.clear();
         }
         return answer(std::move(hits));
       }},
      {"get_storage_info", kConcurrent, kAllowedWhileLocked,
       [](Call& call) {
         // Has no lock check, so the page can ask which storage is in use while the vault is
         // locked. The spelled-out return type wraps the plain value of backend_info in the result
         // type that the other provider calls return.
         return answer(call.ctx.storage.with_provider(
             [](const StorageProvider& p) -> StorageResult<storage::StorageInfo> {
               return p.backend_info();
             }));
       }},
      {"get_file_metadata", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         auto found = call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.get_item_metadata(path); });
         // Only a failed lookup is a rejection. A lookup that worked but found no metadata is
         // still answered as a success, through opt_json.
         if (!found) return answer_err(found.error());
         return answer_ok(ipc::opt_json(*found));
       }},
      {"set_file_metadata", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
         QUILLORY_ARG(description, call.args.optional("description", ipc::read_string));
         QUILLORY_ARG(summary, call.args.optional("summary", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         // Built from this call alone, without reading what is stored: a call with a description
         // and no summary hands the provider an empty summary, not the earlier one.
         storage::FileItemMetadata meta;
         meta.description = description;
         meta.summary = summary;
         return answer(call.ctx.storage.with_provider(
             [&](const StorageProvider& p) { return p.set_item_metadata(path, meta); }));
       }},
  };
}

}  // namespace quillory::app

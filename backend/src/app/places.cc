/*
 * Turns a command's path into no value, meaning the command may go on, or a refusal with a code
 * and a message. One check compares with the vault path in the database state, read anew on each
 * call; the other asks the grants alone.
 */
#include "app/places.h"

#include <fmt/format.h>

#include "platform/app_folders.h"

namespace quillory::app {

std::expected<std::string, std::string> open_vault_root(AppContext& ctx) {
  auto db = ctx.db_state.lock();
  if (!db) return std::unexpected(db.error());
  // Copied out while the lock is held, so callers keep no hold on the state.
  return (*db)->vault_path;
}

std::optional<ipc::Refusal> open_vault_refusal(AppContext& ctx, std::string_view vault_path) {
  using ipc::ErrorCode;
  // Comes first, so a malformed path gets its own code, not kNotOpenVault.
  if (auto problem = platform::vault_path_problem(vault_path)) {
    return ipc::Refusal{ErrorCode::kInvalidPath, std::move(*problem)};
  }
  auto vault = open_vault_root(ctx);
  if (!vault) return ipc::Refusal{ErrorCode::kOther, std::move(vault.error())};
  if (vault::same_vault(*vault, vault_path)) return std::nullopt;
  return ipc::Refusal{ErrorCode::kNotOpenVault, fmt::format("not the open vault: {}", vault_path)};
}

std::optional<ipc::Refusal> place_refusal(const AppContext& ctx, std::string_view path,
                                          FileGrants::Use use, std::string_view what) {
  // Being inside the vault does not help here: without a grant, such a path is refused too.
  if (ctx.grants.granted(path, use)) return std::nullopt;
  const std::string_view dialog = use == FileGrants::Use::kOpen   ? "open"
                                  : use == FileGrants::Use::kSave ? "save"
                                                                  : "folder";
  return ipc::Refusal{ipc::ErrorCode::kNotChosen,
                      fmt::format("{} was not chosen in the {} dialog: {}", what, dialog, path)};
}

}  // namespace quillory::app

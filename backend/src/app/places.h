// The checks every command that names a place runs before it reads or writes there:
// the vault of this run, and places outside it that the user chose for this use (or
// that the command tool's command line names). A refusal names the path, whoever
// asks: the page, a plug-in or the command tool.
//
// Thread rule: as AppContext's members; no state of their own.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_context.h"
#include "ipc/error_code.h"

namespace quillory::app {

// The root folder of the vault of this run, as DbState names it.
[[nodiscard]] std::expected<std::string, std::string> open_vault_root(AppContext& ctx);

// "not the open vault: {path}" (code not_open_vault) unless `vault_path` names the
// vault of this run; an empty or relative path gets platform::vault_path_problem's
// text (code invalid_path).
std::optional<ipc::Refusal> open_vault_refusal(AppContext& ctx, std::string_view vault_path);

// "{what} was not chosen in the {open|save|folder} dialog: {path}" (code not_chosen)
// unless the user chose exactly `path` for `use`.
std::optional<ipc::Refusal> place_refusal(const AppContext& ctx, std::string_view path,
                                          FileGrants::Use use, std::string_view what);

}  // namespace quillory::app

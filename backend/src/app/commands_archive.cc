// Vault archive commands (ZIP export and import) and the plug-in folder commands.
//
// The two ZIP commands reject with objects tagged by "kind", so they answer a locked
// vault in that form (an io error, the lock's text its reason, the lock's code
// beside it) instead of through QUILLORY_UNLOCKED. Their
// workers block for a long time, so they run under block_in_place: the runtime adds a
// stand-in worker meanwhile. The plug-in commands work on the open vault only, and
// not while it is locked: the plug-in host loads once the vault is open.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>

#include "app/command_table.h"
#include "app/places.h"
#include "archive/plugin_folders.h"
#include "archive/plugin_installer.h"
#include "archive/zip_export.h"
#include "archive/zip_import.h"
#include "platform/app_folders.h"
#include "platform/runtime.h"

namespace quillory::app {
namespace {

// Runs a blocking archive job; an exception from it becomes the error that
// `join_error` builds from the exception's text.
template <class Result, class Job, class JoinError>
Result run_blocking_job(Job&& job, JoinError&& join_error) {
  std::optional<Result> result;
  try {
    platform::block_in_place([&] { result.emplace(job()); });
  } catch (const std::exception& e) {
    return std::unexpected(join_error(std::string("join error: ") + e.what()));
  } catch (...) {
    return std::unexpected(join_error("join error: task failed"));
  }
  return std::move(*result);
}

// Why the archive at `zip_path` may not be read, or none: outside the vault only the
// one chosen in the open dialog.
std::optional<ipc::Refusal> archive_refusal(AppContext& ctx, const std::string& zip_path) {
  auto vault = open_vault_root(ctx);
  if (!vault) return ipc::Refusal{ipc::ErrorCode::kOther, std::move(vault.error())};
  if (ctx.grants.reachable(zip_path, FileGrants::Use::kOpen, *vault)) return std::nullopt;
  return ipc::Refusal{ipc::ErrorCode::kNotChosen,
                      fmt::format("the archive was not chosen in the open dialog: {}", zip_path)};
}

// A ZIP command's answer of its own error, its code beside it.
template <class Error>
Answer archive_answer(const Error& error) {
  return answer_err_json(error.to_json(), error.code());
}

// A refusal met before the archive job (the lock's, a place's, the storage's) in the
// ZIP commands' form: an io error with the refusal's text as its reason, and the
// refusal's own code beside it.
template <class Error>
Answer refused_as(ipc::Refusal refusal) {
  return answer_err_json(Error{decltype(Error::kind)::kIo, std::move(refusal.text)}.to_json(),
                         refusal.code);
}

Answer export_path_to_zip(Call& call) {
  using archive::ExportError;
  using archive::ExportErrorKind;
  QUILLORY_ARG(src, call.args.required("srcPath", ipc::read_string));
  QUILLORY_ARG(dest, call.args.required("destZipPath", ipc::read_string));
  const auto start = std::chrono::steady_clock::now();
  if (auto locked = call.lock_refusal()) return refused_as<ExportError>(std::move(*locked));
  auto provider = call.ctx.storage.current();
  if (!provider) {
    return refused_as<ExportError>({ipc::ErrorCode::kIo, std::move(provider.error())});
  }
  // Outside the vault, the save dialog's answer is the user's word: it chose the place
  // and asked before a file there is replaced.
  const bool chosen = call.ctx.grants.granted(dest, FileGrants::Use::kSave);
  const archive::DestinationRules rules{platform::app_own_dirs(call.ctx.fs), chosen, chosen};
  AppHandle& app = call.ctx.app;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const uint64_t listener =
      app.listen("export-zip:cancel", [cancel](const ipc::Json&) { cancel->store(true); });
  auto progress = [&app](const archive::ExportProgress& p) {
    app.emit("export-zip:progress", ipc::OrderedJson(p));
  };
  auto result = run_blocking_job<std::expected<archive::ExportSummary, ExportError>>(
      [&] {
        return archive::run_export_job(call.ctx.fs, *provider, src, dest, rules, start, progress,
                                       cancel);
      },
      [](std::string reason) {
        return ExportError{ExportErrorKind::kIo, std::move(reason)};
      });
  app.unlisten(listener);
  if (!result) return archive_answer(result.error());
  return answer_ok(ipc::OrderedJson(*result));
}

Answer import_zip_to_vault(Call& call) {
  using archive::ImportError;
  using archive::ImportErrorKind;
  QUILLORY_ARG(zip_path, call.args.required("zipPath", ipc::read_string));
  QUILLORY_ARG(target, call.args.required("targetAbsPath", ipc::read_string));
  const auto start = std::chrono::steady_clock::now();
  if (auto locked = call.lock_refusal()) return refused_as<ImportError>(std::move(*locked));
  if (auto refused = archive_refusal(call.ctx, zip_path)) {
    return refused_as<ImportError>(std::move(*refused));
  }
  if (auto r = archive::check_zip_file(call.ctx.fs, zip_path); !r) return archive_answer(r.error());
  auto provider = call.ctx.storage.current();
  if (!provider) {
    return refused_as<ImportError>({ipc::ErrorCode::kIo, std::move(provider.error())});
  }

  AppHandle& app = call.ctx.app;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const uint64_t listener =
      app.listen("import-zip:cancel", [cancel](const ipc::Json&) { cancel->store(true); });
  auto progress = [&app](const archive::ImportProgress& p) {
    app.emit("import-zip:progress", ipc::OrderedJson(p));
  };
  auto result = run_blocking_job<std::expected<archive::ImportSummary, ImportError>>(
      [&] {
        return archive::run_import_job(call.ctx.fs, progress, zip_path, target, *provider, cancel,
                                       start);
      },
      [](std::string reason) {
        return ImportError{ImportErrorKind::kIo, std::move(reason)};
      });
  app.unlisten(listener);
  if (!result) return archive_answer(result.error());
  return answer_ok(ipc::OrderedJson(*result));
}

}  // namespace

std::vector<Command> archive_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"export_path_to_zip", kConcurrent, kVaultContent, export_path_to_zip},
      {"import_zip_to_vault", kConcurrent, kVaultContent, import_zip_to_vault},
      {"install_plugin_from_zip", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(zip_path, call.args.required("zipPath", ipc::read_string));
         QUILLORY_ARG(vault_path, call.args.required("vaultPath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         if (auto refused = open_vault_refusal(call.ctx, vault_path)) return answer_err(*refused);
         if (auto refused = archive_refusal(call.ctx, zip_path)) return answer_err(*refused);
         return answer(archive::install_plugin_from_zip(call.ctx.fs, zip_path, vault_path,
                                                        QUILLORY_APP_VERSION));
       }},
      {"list_plugin_ids", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(vault_path, call.args.required("vaultPath", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         if (auto refused = open_vault_refusal(call.ctx, vault_path)) return answer_err(*refused);
         return answer(archive::list_plugin_ids(call.ctx.fs, vault_path));
       }},
      {"read_plugin_file", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(vault_path, call.args.required("vaultPath", ipc::read_string));
         QUILLORY_ARG(plugin_id, call.args.required("pluginId", ipc::read_string));
         QUILLORY_ARG(file_name, call.args.required("fileName", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         if (auto refused = open_vault_refusal(call.ctx, vault_path)) return answer_err(*refused);
         return answer(archive::read_plugin_file(call.ctx.fs, vault_path, plugin_id, file_name));
       }},
      {"uninstall_plugin", kConcurrent, kVaultContent,
       [](Call& call) {
         QUILLORY_ARG(vault_path, call.args.required("vaultPath", ipc::read_string));
         QUILLORY_ARG(plugin_id, call.args.required("pluginId", ipc::read_string));
         QUILLORY_UNLOCKED(call);
         if (auto refused = open_vault_refusal(call.ctx, vault_path)) return answer_err(*refused);
         return answer(archive::uninstall_plugin(call.ctx.fs, vault_path, plugin_id));
       }},
  };
}

}  // namespace quillory::app

// The application's IPC commands: one table, built once, that dispatch_command reads.
//
// Each module keeps its command bodies in its own file (commands_vault.cc,
// commands_lock.cc, commands_images.cc, commands_archive.cc, commands_publish.cc,
// commands_core.cc) and lists them in that file's `*_commands()` function:
//
//   {"read_file", CommandKind::kConcurrent, Locking::kVaultContent, [](Call& call) {
//      QUILLORY_ARG(path, call.args.required("filePath", ipc::read_string));
//      QUILLORY_UNLOCKED(call);
//      return answer(read_file(call.ctx.storage, path));
//    }},
//
// A body decodes its arguments in the table's order through `call.args` (a failure
// answers the framework's "invalid args ..." text), then, for vault content, asks
// whether the vault is locked, runs, and returns its Answer. A
// body that throws is answered with a rejection by the dispatcher. Thread rule: every
// body runs on a thread of the shared runtime, never on the thread that dispatched it
// (command_runs.h gives the order); bodies must be safe to run concurrently.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/dispatch.h"
#include "ipc/command_args.h"
#include "ipc/error_code.h"
#include "ipc/value_writer.h"
#include "storage/storage_error.h"

namespace quillory::app {

// How a command runs beside the others (see command_runs.h).
enum class CommandKind {
  kOrdered,     // in call order: earlier ordered calls end first, later calls wait for it
  kConcurrent,  // at once, beside any other command
};

enum class Locking {
  // settings, status, lock, quit, plug-ins, the publisher's style sheet, Markdown and
  // destination checks (which read nothing of the vault)
  kAllowedWhileLocked,
  kVaultContent,  // reads or changes vault content: refused while the vault is locked
};

inline constexpr std::string_view kVaultLocked = "Vault is locked";

struct Call {
  AppContext& ctx;
  const ipc::CommandArgs& args;
  Locking locking;

  // The lock's refusal ("Vault is locked", code locked) when the vault is locked and
  // the command reads or changes its content; none otherwise. Bodies ask once every
  // argument is decoded, so that a malformed call is refused for its arguments
  // whether the vault is locked or not.
  std::optional<ipc::Refusal> lock_refusal() const {
    if (locking != Locking::kVaultContent || !ctx.lock_state.is_locked()) return std::nullopt;
    return ipc::Refusal{ipc::ErrorCode::kLocked, std::string(kVaultLocked)};
  }
};

struct Command {
  std::string_view name;
  CommandKind kind;
  Locking locking;
  std::function<Answer(Call&)> body;
};

// A success answer with the compact JSON of `value` and its byte arrays (binary
// nodes) beside it, or the writer's message as a rejection when it cannot be written.
Answer answer_ok(ipc::OrderedJson value);
// A rejection with `message` as a JSON string and `code` beside it.
Answer answer_err(ipc::ErrorCode code, std::string_view message);
Answer answer_err(const ipc::Refusal& refusal);
// A rejection with a JSON value (the tagged errors of the ZIP commands).
Answer answer_err_json(const ipc::OrderedJson& value, ipc::ErrorCode code);
// A rejection with the error's display text and its code beside it.
Answer answer_err(const storage::StorageError& error);

// The wire's code of a storage error's kind (by the same name).
ipc::ErrorCode code_of(storage::ErrorKind kind);

// The answer of a body's result: its JSON on success, its message on failure (a
// refusal's or a storage error's text and code; a bare text, code other). Taken
// by value so that a long text moves into the answer instead of being copied.
template <class T, class E>
Answer answer(std::expected<T, E> result) {
  if constexpr (std::is_same_v<E, std::string>) {
    if (!result) return answer_err(ipc::ErrorCode::kOther, result.error());
  } else {
    if (!result) return answer_err(result.error());
  }
  if constexpr (std::is_void_v<T>) {
    return answer_ok(nullptr);
  } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
    return answer_ok(ipc::bytes_value(std::move(*result)));
  } else {
    return answer_ok(ipc::OrderedJson(std::move(*result)));
  }
}

// Decodes one argument into `var`, or returns the decoding failure from the body.
#define QUILLORY_ARG(var, expr)                                                  \
  auto var##_read_ = (expr);                                                     \
  if (!var##_read_)                                                              \
    return ::quillory::app::answer_err(::quillory::ipc::ErrorCode::kInvalidArgs, \
                                       var##_read_.error());                     \
  auto& var = *var##_read_

// Answers the lock's refusal from the body when the call has one (lock_refusal()).
#define QUILLORY_UNLOCKED(call)                                        \
  if (auto quillory_locked_ = (call).lock_refusal(); quillory_locked_) \
  return ::quillory::app::answer_err(*quillory_locked_)

// Each module's rows, defined in its own commands_*.cc file.
std::vector<Command> core_commands();
std::vector<Command> vault_commands();
std::vector<Command> lock_commands();
std::vector<Command> image_commands();
std::vector<Command> archive_commands();
std::vector<Command> publish_commands();

// The whole table, built on first use.
std::span<const Command> all_commands();
// The command of exactly this name (byte for byte), or null.
const Command* find_command(std::string_view name);

}  // namespace quillory::app

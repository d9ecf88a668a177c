#include "app/dispatch.h"

#include <fmt/format.h>

#include <exception>

#include "app/command_table.h"
#include "ipc/value_writer.h"
#include "platform/runtime.h"

namespace quillory::app {
namespace {

// Decodes, runs and answers one call. A body that throws is answered with a rejection
// naming the command, so no call is ever left pending.
void run_call(AppContext& ctx, const Command& command, const ipc::Payload& payload,
              const Resolver& resolve) {
  Answer answer;
  try {
    ipc::CommandArgs args(command.name, payload);
    Call call{ctx, args, command.locking};
    answer = command.body(call);
  } catch (const std::exception& e) {
    answer = answer_err(fmt::format("command {} failed: {}", command.name, e.what()));
  } catch (...) {
    answer = answer_err(fmt::format("command {} failed", command.name));
  }
  resolve(std::move(answer));
}

}  // namespace

bool dispatch_command(AppContext& ctx, const std::string& command, ipc::Payload payload,
                      Resolver resolve) {
  const Command* found = find_command(command);
  if (found == nullptr) return false;
  if (found->kind == CommandKind::kSync) {
    run_call(ctx, *found, payload, resolve);
    return true;
  }
  platform::shared_runtime().spawn(
      [&ctx, found, payload = std::move(payload), resolve = std::move(resolve)] {
        run_call(ctx, *found, payload, resolve);
      });
  return true;
}

std::expected<std::string, std::string> answer_text(Answer answer) {
  if (answer.bytes.empty()) return std::move(answer.json);
  // Only the text around the arrays is read again; it is our own, and small.
  auto value = ipc::OrderedJson::parse(answer.json, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(std::string("JSON error: unreadable answer"));
  auto put = ipc::put_byte_parts(value, std::move(answer.bytes));
  if (!put) return std::unexpected(put.error());
  return ipc::encode_compact(value);
}

std::string command_not_found(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace quillory::app

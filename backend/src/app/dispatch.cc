#include "app/dispatch.h"

#include <fmt/format.h>

#include <exception>
#include <memory>

#include "app/command_table.h"
#include "ipc/value_writer.h"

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
    answer = answer_err(ipc::ErrorCode::kFailed,
                        fmt::format("command {} failed: {}", command.name, e.what()));
  } catch (...) {
    answer = answer_err(ipc::ErrorCode::kFailed, fmt::format("command {} failed", command.name));
  }
  resolve(std::move(answer));
}

}  // namespace

bool dispatch_command(AppContext& ctx, const std::string& command, ipc::Payload payload,
                      Resolver resolve) {
  const Command* found = find_command(command);
  if (found == nullptr) return false;
  // Both the run and the refusal may answer; only one of them is ever called.
  auto shared_resolve = std::make_shared<Resolver>(std::move(resolve));
  ctx.runs.start(
      found->kind == CommandKind::kOrdered,
      [&ctx, found, payload = std::move(payload), shared_resolve] {
        run_call(ctx, *found, payload, *shared_resolve);
      },
      [found, shared_resolve] {
        (*shared_resolve)(answer_err(
            ipc::ErrorCode::kClosing,
            fmt::format("command {} was not run: the application is closing", found->name)));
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

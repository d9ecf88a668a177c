// The IPC command table and its dispatcher.
//
// dispatch_command matches a call's name against the application's commands and
// starts it on the shared runtime, in the order that the command's kind asks for
// (command_runs.h); its answer comes from the thread that ran it. The dispatching
// thread never runs a command, so the window that dispatches keeps drawing however
// long a command takes.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/byte_parts.h"
#include "ipc/command_args.h"
#include "ipc/error_code.h"

namespace quillory::app {

struct AppContext;

// A call's answer: `ok` with the compact JSON text of the value, or a rejection with
// the compact JSON text of the rejection value (a JSON string, or for the two ZIP
// commands an object tagged by "kind"). The byte arrays of a value travel beside its
// text, which holds null in their places: the desktop bridge sends them as bytes.
// Every rejection carries its code beside its text (ipc::ErrorCode; unread on
// success), so that the page can switch on the kind while every reader of the text
// finds it as it always was.
struct Answer {
  bool ok = false;
  std::string json;
  std::vector<ipc::BytePart> bytes{};
  ipc::ErrorCode code = ipc::ErrorCode::kOther;
};

// The value of `answer` as one compact JSON text, its byte arrays written in place
// as lists of numbers (for a transport that speaks only JSON).
[[nodiscard]] std::expected<std::string, std::string> answer_text(Answer answer);

// Answers the front-end's pending call; called exactly once, from any thread.
using Resolver = std::function<void(Answer)>;

// Answers true when `command` names one of the application's commands (a run that
// will answer it has started or waits for its turn). Answers false for any other name
// without calling `resolve`; the caller then rejects the call with "Command {} not
// found". The context waits for every run it started before it goes (AppContext::runs).
bool dispatch_command(AppContext& ctx, const std::string& command, ipc::Payload payload,
                      Resolver resolve);

// The caller's rejection text for a name that dispatch_command did not handle.
std::string command_not_found(std::string_view command);

}  // namespace quillory::app

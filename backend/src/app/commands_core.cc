// Commands that belong to no module: the greeting and the start-up error.
#include "app/command_table.h"

namespace quillory::app {

std::vector<Command> core_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"greet", kSync, kAlways,
       [](Call& call) {
         QUILLORY_ARG(name, call.args.required("name", ipc::read_string));
         return answer_ok("Hello, " + name + "! You've been greeted from the back-end!");
       }},
      {"get_startup_error", kSync, kAlways,
       [](Call& call) {
         return answer_ok(ipc::opt_json(call.ctx.startup_error.read_startup_error()));
       }},
  };
}

}  // namespace quillory::app

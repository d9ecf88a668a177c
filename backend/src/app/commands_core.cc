// Commands that belong to no module: the greeting, the start-up error and the font
// families the editor may use.
#include "app/command_table.h"
#include "platform/font_families.h"

namespace quillory::app {

std::vector<Command> core_commands() {
  using enum CommandKind;
  using enum Locking;
  return {
      {"greet", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         QUILLORY_ARG(name, call.args.required("name", ipc::read_string));
         return answer_ok("Hello, " + name + "! You've been greeted from the back-end!");
       }},
      {"get_startup_error", kOrdered, kAllowedWhileLocked,
       [](Call& call) {
         return answer_ok(ipc::opt_json(call.ctx.startup_error.read_startup_error()));
       }},
      // Off the main thread: a first listing may have to scan the font folders.
      {"list_font_families", kConcurrent, kAllowedWhileLocked,
       [](Call&) {
         auto families = platform::installed_font_families();
         if (!families) return answer_err(ipc::ErrorCode::kOther, families.error());
         return answer_ok(ipc::OrderedJson(*families));
       }},
  };
}

}  // namespace quillory::app

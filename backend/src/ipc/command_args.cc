/*
 * Looks up arguments and builds the rejection texts for the header's templates.
 */
#include "ipc/command_args.h"

#include <fmt/format.h>

namespace quillory::ipc {

// A payload that is no object counts as lacking the key; the result points into the payload.
const Json* CommandArgs::find(std::string_view key) const {
  if (!payload_.json.is_object()) return nullptr;
  auto it = payload_.json.find(key);
  return it == payload_.json.end() ? nullptr : &*it;
}

std::string CommandArgs::wrap(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Goes into wrap() as the reason, so the command and key appear twice in the final text.
std::string CommandArgs::missing_key(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string CommandArgs::bytes_payload(std::string_view key) const {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key);
}

}  // namespace quillory::ipc

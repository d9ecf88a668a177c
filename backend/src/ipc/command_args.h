// Decoding one command's JSON arguments, with the rejection texts the front-end sees.
//
// A call's payload is normally a JSON object whose keys are the camelCase argument
// names; a call may instead carry raw bytes, which no command accepts. Every failure
// is already wrapped as "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_reader.h"

namespace quillory::ipc {

struct Payload {
  Json json;                                // the argument object (any JSON value)
  std::optional<std::vector<uint8_t>> raw;  // set when the call carried raw bytes
};

class CommandArgs {
 public:
  // `payload` must outlive this object.
  CommandArgs(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  // A required argument read with `reader` (a function Json -> Read<T>).
  template <class F>
  [[nodiscard]] auto required(std::string_view key, F&& reader) const
      -> std::invoke_result_t<F, const Json&> {
    if (payload_.raw) return std::unexpected(wrap(key, bytes_payload(key)));
    const Json* value = find(key);
    if (value == nullptr) return std::unexpected(wrap(key, missing_key(key)));
    auto r = reader(*value);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return r;
  }

  // An optional argument: an absent key or null gives none, anything else is read
  // with `reader`.
  template <class F>
  [[nodiscard]] auto optional(std::string_view key, F&& reader) const
      -> Read<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Json&>::value_type;
    if (payload_.raw) return std::unexpected(wrap(key, bytes_payload(key)));
    const Json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    auto r = reader(*value);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::string_view command() const { return command_; }

 private:
  const Json* find(std::string_view key) const;
  std::string wrap(std::string_view key, std::string_view reason) const;
  std::string missing_key(std::string_view key) const;
  std::string bytes_payload(std::string_view key) const;

  std::string_view command_;
  const Payload& payload_;
};

}  // namespace quillory::ipc

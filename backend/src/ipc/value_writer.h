// Writing answers and JSON files.
//
// Values are built as nlohmann::ordered_json (record keys keep their declaration
// order) and written either compactly (IPC answers, settings rewritten by the
// back-end) or in the pretty form with two-space indentation (files meant to be read
// by people). Records provide `void to_json(OrderedJson&, const Record&)`.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quillory::ipc {

using OrderedJson = nlohmann::ordered_json;

// Compact text of `value`; on failure "JSON error: {}" (for example a text that is not
// valid UTF-8: "JSON error: path contains invalid UTF-8 characters").
[[nodiscard]] std::expected<std::string, std::string> encode_compact(const OrderedJson& value);
// Pretty text: two-space indentation, ": " between key and value, no final line break.
[[nodiscard]] std::expected<std::string, std::string> encode_pretty(const OrderedJson& value);

// null for none, else the value.
template <class T>
OrderedJson opt_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace quillory::ipc

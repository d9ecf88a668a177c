// Writing answers and JSON files.
//
// Values are built as nlohmann::ordered_json (record keys keep their declaration
// order) and written either compactly (IPC answers, settings rewritten by the
// back-end) or in the pretty form with two-space indentation (files meant to be read
// by people). Records provide `void to_json(OrderedJson&, const Record&)`. Bytes
// go into a value as bytes_value, which the compact writer writes as the array of
// numbers that callers expect without a node per byte (files never hold bytes).
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillory::ipc {

using OrderedJson = nlohmann::ordered_json;

// Compact text of `value`; on failure "JSON error: {}" (for example a text that is not
// valid UTF-8: "JSON error: path contains invalid UTF-8 characters").
[[nodiscard]] std::expected<std::string, std::string> encode_compact(const OrderedJson& value);
// The same for a value read from a request, written back unchanged.
[[nodiscard]] std::expected<std::string, std::string> encode_compact(const nlohmann::json& value);
// Pretty text: two-space indentation, ": " between key and value, no final line break.
[[nodiscard]] std::expected<std::string, std::string> encode_pretty(const OrderedJson& value);

// `bytes` as one value, written as an array of numbers.
inline OrderedJson bytes_value(std::vector<uint8_t> bytes) {
  return OrderedJson::binary(std::move(bytes));
}

// null for none, else the value.
template <class T>
OrderedJson opt_json(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace quillory::ipc

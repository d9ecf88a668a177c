// Byte arrays held beside a JSON value instead of inside it.
//
// A transport that can carry bytes as bytes (the desktop bridge) sends a value's
// byte arrays (nlohmann binary nodes) after its JSON text rather than as lists of
// numbers in it: the text holds null where each array was, and each part names its
// place with a JSON pointer ("" for the whole value, "/bytes", "/assets/0/bytes").
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::ipc {

struct BytePart {
  std::string pointer;
  std::vector<uint8_t> bytes;
};

// Moves every binary node out of `value` in document order, leaving null in its place.
std::vector<BytePart> take_byte_parts(nlohmann::ordered_json& value);

// Puts each part, as a binary node, at its pointer in `value`, where the place must
// exist already (it holds the null the sender left). Fails with what is wrong with
// the first pointer that names no place.
[[nodiscard]] std::expected<void, std::string> put_byte_parts(nlohmann::json& value,
                                                              std::vector<BytePart> parts);
[[nodiscard]] std::expected<void, std::string> put_byte_parts(nlohmann::ordered_json& value,
                                                              std::vector<BytePart> parts);

}  // namespace quillory::ipc

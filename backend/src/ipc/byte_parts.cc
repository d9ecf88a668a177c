/*
 * Moves byte arrays out of a JSON tree and back into one. Taking walks the tree recursively and
 * builds each node's JSON pointer on the way down; putting resolves those pointers again, so both
 * depend on the same key escaping.
 */
#include "ipc/byte_parts.h"

#include <fmt/format.h>

namespace quillory::ipc {
namespace {

using nlohmann::ordered_json;

// One reference token of a JSON pointer: "~" and "/" escaped as "~0" and "~1".
std::string token_of(std::string_view key) {
  // Each character is escaped once, so the "~" of an added "~1" stays as it is: "a/b~c" gives
  // "a~1b~0c".
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

void take_from(ordered_json& value, const std::string& pointer, std::vector<BytePart>& parts) {
  if (value.is_binary()) {
    parts.push_back({pointer, std::move(value.get_binary())});
    // Must follow the move, since this assignment destroys the binary node.
    value = nullptr;
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      take_from(value[i], pointer + "/" + std::to_string(i), parts);
    }
  } else if (value.is_object()) {
    for (auto& [key, member] : value.items())
      take_from(member, pointer + "/" + token_of(key), parts);
  }
}

// Parts placed before a failing one stay in `value`.
template <class J>
std::expected<void, std::string> put_parts(J& value, std::vector<BytePart> parts) {
  for (BytePart& part : parts) {
    try {
      J* place = &value;
      // at() throws for an absent key or index instead of creating it, which the catch below turns
      // into the error.
      if (!part.pointer.empty()) place = &value.at(typename J::json_pointer(part.pointer));
      *place = J::binary(std::move(part.bytes));
    } catch (const nlohmann::json::exception&) {
      return std::unexpected(fmt::format("no place for the bytes at \"{}\"", part.pointer));
    }
  }
  return {};
}

}  // namespace

std::vector<BytePart> take_byte_parts(ordered_json& value) {
  std::vector<BytePart> parts;
  take_from(value, "", parts);
  return parts;
}

std::expected<void, std::string> put_byte_parts(nlohmann::json& value,
                                                std::vector<BytePart> parts) {
  return put_parts(value, std::move(parts));
}

std::expected<void, std::string> put_byte_parts(ordered_json& value, std::vector<BytePart> parts) {
  return put_parts(value, std::move(parts));
}

}  // namespace quillory::ipc

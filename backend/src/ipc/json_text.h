// Reading and writing the JSON texts that cross the IPC channel.
//
// Requests arrive from outside the process (a page, a test script) and may be many
// megabytes long, so they are read by a single forward pass that never recurses and
// refuses nesting beyond a fixed depth: nlohmann's own copy, comparison and writing
// recurse once per level, and a request nested a hundred thousand levels deep would
// otherwise overflow the stack of whatever touches it next. The values read are the
// ones nlohmann's parser gives for the same text (number kinds, the last of repeated
// keys, UTF-8 checked, a leading byte-order mark skipped), with one exception: a
// non-empty array of plain integers from 0 to 255, the form bytes take in a request,
// is read as one binary value (`json::binary`) rather than a node per element. The
// readers of value_reader.h and the writer below take a binary value for that same
// array of numbers.
//
// Answers are written compactly with the same bytes that nlohmann's `dump` gives
// (UTF-8 kept as it is, control characters escaped), in one pass over each text; a
// binary value is written as its array of numbers.
//
// Thread rule: no state; callable from any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quillory::ipc {

// Requests nest far less in practice: an argument object holding records with lists.
inline constexpr size_t kMaxRequestDepth = 512;

struct ParsedJson {
  nlohmann::json value;  // the value read; null when `error` is set
  std::string error;     // empty on success, else what is wrong and at which byte
};

// Reads `text` as one JSON value, allowing at most `max_depth` arrays and objects
// inside one another.
ParsedJson parse_json(std::string_view text, size_t max_depth = kMaxRequestDepth);

// Appends the compact text of `value` to `out`; a binary node is written as the list
// of its numbers. Answers false, with `out` holding part of the text, when a string
// or key is not valid UTF-8.
[[nodiscard]] bool append_compact_json(const nlohmann::ordered_json& value, std::string& out);
[[nodiscard]] bool append_compact_json(const nlohmann::json& value, std::string& out);

}  // namespace quillory::ipc

// libFuzzer target for the reader of IPC requests and the writer of answers, checked
// against nlohmann's own parser and writer on the same bytes.
//
// Invariants checked: the reader accepts exactly the texts nlohmann accepts (those
// nested deeper than the limit and those holding a NUL byte aside, which it refuses) and reads the
// same value, number kinds included, but for arrays of bytes: an array that nlohmann
// reads as unsigned integers from 0 to 255 (and only such an array) is one binary value of
// the same numbers; the limit counts levels exactly; the compact writer gives
// nlohmann's bytes, refuses the same invalid UTF-8, writes the value read as the text
// nlohmann writes for its own, and its text reads back as the value written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/json_text.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using quillory::ipc::append_compact_json;
using quillory::ipc::parse_json;

void check(bool ok) {
  if (!ok) std::abort();
}

// A non-empty array of unsigned integers from 0 to 255: what the reader keeps as bytes.
// Unless `exact`, a signed integer from 0 to 255 counts too: written as text it reads
// back unsigned ("-0" is written "0").
template <class V>
bool is_byte_array(const V& v, bool exact) {
  if (!v.is_array() || v.empty()) return false;
  for (const auto& e : v) {
    const bool whole = e.is_number_unsigned() ||
                       (!exact && e.is_number_integer() && e.template get<int64_t>() >= 0);
    if (!whole || e.template get<uint64_t>() > 255) return false;
  }
  return true;
}

// The binary value `bytes` holds the numbers of `list`.
template <class A, class B>
bool same_bytes(const A& bytes, const B& list, bool exact) {
  if (!is_byte_array(list, exact) || bytes.get_binary().size() != list.size()) return false;
  for (size_t i = 0; i < list.size(); ++i) {
    if (bytes.get_binary()[i] != list[i].template get<uint64_t>()) return false;
  }
  return true;
}

// Equal values of equal kinds all the way down (nlohmann's == takes 1 and 1.0 as
// equal). Unless `exact`, a non-negative signed integer matches the same unsigned one:
// a text does not tell them apart, so writing "-0" and reading it back gives 0.
template <class A, class B>
bool same(const A& a, const B& b, bool exact) {
  if (a.is_binary() && !b.is_binary()) return same_bytes(a, b, exact);
  if (b.is_binary() && !a.is_binary()) return same_bytes(b, a, exact);
  if (!exact && a.is_number_integer() && b.is_number_integer()) {
    return a.dump() == b.dump();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    // Read from a text, such an array is always bytes.
    if (exact && is_byte_array(a, exact)) return false;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i], exact)) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !same(*it, *other, exact)) return false;
    }
    return true;
  }
  return a.dump() == b.dump();
}

// The deepest nesting of arrays and objects in a JSON text that nlohmann accepted. The
// reader limits the text, not the value it ends with: in {"y":{"a":1},"y":2} the last
// "y" wins and the value is one level deep, but the text nests two.
size_t depth(std::string_view text) {
  size_t level = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++level);
    } else if (c == ']' || c == '}') {
      --level;
    }
  }
  return deepest;
}

// Our compact text of `v` against nlohmann's strict dump, and our text read back.
void check_writer(const ordered_json& v) {
  std::string ours;
  const bool wrote = append_compact_json(v, ours);
  std::string theirs;
  bool dumped = true;
  try {
    theirs = v.dump(-1, ' ', false, ordered_json::error_handler_t::strict);
  } catch (const json::type_error&) {
    dumped = false;
  }
  check(wrote == dumped);
  if (!wrote) return;
  check(ours == theirs);
  const auto back = parse_json(ours, 1 << 20);
  check(back.error.empty() && same(back.value, json(v), /*exact=*/false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = parse_json(text);
  // nlohmann ends its input at a NUL byte; no JSON text holds one, and we refuse it.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  const json theirs =
      has_nul ? json(json::value_t::discarded)
              : json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (theirs.is_discarded()) {
    check(!ours.error.empty() && ours.value.is_null());
  } else {
    const size_t levels = depth(text);
    check(ours.error.empty() == (levels <= quillory::ipc::kMaxRequestDepth));
    if (ours.error.empty()) {
      check(same(ours.value, theirs, /*exact=*/true));
      std::string written;
      check(append_compact_json(ours.value, written));
      check(written == theirs.dump());
    }
    const size_t limit = levels > 0 ? levels - 1 : 0;
    check(parse_json(text, levels).error.empty());
    check(parse_json(text, limit).error.empty() == (levels == 0));
    check_writer(ordered_json(theirs));
  }
  // Any bytes at all as a text to write, also as a key.
  check_writer(ordered_json(std::string(text)));
  check_writer(ordered_json{{std::string(text), uint64_t{1}}});
  return 0;
}

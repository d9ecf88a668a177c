/*
 * Converts parsed JSON values to C++ values, or answers a message saying what was found and what
 * was expected. Messages carry no position, so a caller reading from text adds one. Each reader
 * checks the kind of the value before taking it, since nlohmann's getters throw on a mismatch. The
 * optional readers handle null and leave the rest to their plain counterpart, and the list and map
 * readers pass an element reader to a shared template.
 */
#include "ipc/value_reader.h"

#include <fmt/format.h>

#include <cmath>

#include "platform/memory.h"
#include "platform/text.h"

namespace quillory::ipc {

namespace {

// Shortest text that reads back as the same number; whole numbers keep ".0".
std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  // 3.0 prints as `3` and becomes `3.0`, so a message can tell it from an integer; `1e+30` and
  // `2.5` stay as they are, and infinities and NaN get no suffix.
  if (std::isfinite(d) && s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// For a value of an acceptable kind whose content does not fit; invalid_type is for the wrong
// kind.
std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_value(value), expected);
}

// For a u8, 255 is taken, 300 and -1 are invalid values, and 1.5 or a string is an invalid type.
template <class T>
Read<T> read_unsigned(const Json& value, std::string_view expected) {
  // A signed integer that is not negative is the same number: the text "-0" reads as
  // one, and in a list of bytes it is the byte 0.
  const bool whole =
      value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
  if (whole) {
    const uint64_t v = value.get<uint64_t>();
    // The check is made in 64 bits, before the cast below could cut off the high bits.
    if (v > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(v);
  }
  // Only negative integers are left here, the others having been handled above.
  if (value.is_number_integer()) return std::unexpected(invalid_value(value, expected));
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

// The kind words end up inside longer messages; scalars show their value, while containers are
// named without their content, which keeps messages short for large input.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + platform::quote_text(value.get_ref<const std::string&>());
    case Json::value_t::array:
    // A binary value stands for an array of numbers, so it must be described as one.
    case Json::value_t::binary:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::discarded:
      break;
  }
  return "null";
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

// Two names are joined with "or", while three give "one of `a`, `b`, `c`", in the order passed in.
std::string name_list(const std::vector<std::string_view>& names) {
  if (names.empty()) return "";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Read<std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Null gives an empty optional, which is distinct from an empty string. A wrong kind is refused
// with the same words as in read_string.
Read<std::optional<std::string>> read_opt_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto r = read_string(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

// Differs from read_string only in the words of its refusal; the text is not checked as a path.
Read<std::string> read_path(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "path string"));
  return value.get<std::string>();
}

Read<std::optional<std::string>> read_opt_path(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto r = read_path(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<std::string>(std::move(*r));
}

Read<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Read<std::optional<bool>> read_opt_bool(const Json& value) {
  if (value.is_null()) return std::optional<bool>();
  auto r = read_bool(value);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<bool>(*r);
}

Read<uint8_t> read_u8(const Json& value) { return read_unsigned<uint8_t>(value, "u8"); }
Read<uint32_t> read_u32(const Json& value) { return read_unsigned<uint32_t>(value, "u32"); }
Read<uint64_t> read_u64(const Json& value) { return read_unsigned<uint64_t>(value, "u64"); }

// The value must be binary, as get_binary throws otherwise. Working on the underlying vector lets
// the space be reserved once, and widening to uint64_t makes each element an unsigned number node.
Json byte_list(const Json& binary) {
  Json list = Json::array();
  auto& elements = list.get_ref<Json::array_t&>();
  elements.reserve(binary.get_binary().size());
  for (const uint8_t b : binary.get_binary()) elements.emplace_back(uint64_t{b});
  return list;
}

Read<std::vector<uint8_t>> read_bytes(const Json& value) {
  if (value.is_binary()) {
    const auto& bytes = value.get_binary();
    std::vector<uint8_t> out;
    out.reserve(bytes.size());
    // Called while the buffer is reserved but not yet written. The assignment below fits the
    // capacity, so it fills this same memory instead of moving to another block.
    platform::prefer_huge_pages(out.data(), out.capacity());
    out.assign(bytes.begin(), bytes.end());
    return out;
  }
  // Ordinary arrays come this way, among them the empty one and lists with an unfit element: in
  // [1, 300] read_u8 refuses the 300.
  return read_list(value, read_u8);
}

Read<std::vector<std::string>> read_string_list(const Json& value) {
  return read_list(value, read_string);
}

Read<std::map<std::string, std::string>> read_string_map(const Json& value) {
  return read_map(value, read_string);
}

// The caller must pass an object, because key() is not available on other kinds. `{"a":null}`
// gives `a`; an empty object or one with two keys is refused, and so is a member that is not null.
Read<std::string> enum_from_single_key_map(const Json& value) {
  if (value.size() != 1) return std::unexpected(invalid_value(value, "map with a single key"));
  auto it = value.begin();
  if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
  return it.key();
}

// Answers the index of the variant, so the order of the layout's list has meaning to callers.
// Names must match exactly, including case.
Read<size_t> read_enum(const Json& value, const EnumLayout& layout) {
  std::string text;
  if (value.is_string()) {
    text = value.get<std::string>();
  } else if (value.is_object()) {
    auto r = enum_from_single_key_map(value);
    if (!r) return std::unexpected(std::move(r.error()));
    text = std::move(*r);
  } else {
    return std::unexpected(invalid_type(value, "string or map"));
  }
  for (size_t i = 0; i < layout.variants.size(); ++i) {
    if (layout.variants[i] == text) return i;
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected {}", text, name_list(layout.variants)));
}

namespace internal {

// In the array form of a record, the position is the first field left without an element that has
// no default. With one element, a defaulted second field and a required third, it is 2, not 1.
std::string record_length_error(size_t position, std::string_view name, size_t field_count) {
  return fmt::format("invalid length {}, expected struct {} with {} elements", position, name,
                     field_count);
}

std::string too_many_elements(size_t length) {
  return fmt::format("invalid length {}, expected fewer elements in array", length);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

// The record reader passes the keys in layout order, and the message lists them in that order.
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& keys) {
  return fmt::format("unknown field `{}`, expected {}", key, name_list(keys));
}

}  // namespace internal

}  // namespace quillory::ipc

// Typed reading of IPC arguments and JSON files.
//
// Every command argument and every record that arrives as JSON is read through the
// functions here, so that a refused value always produces the same message text
// ("invalid type: integer `5`, expected a string", "missing field `title`", ...).
// The JSON value model is nlohmann::json: it keeps unsigned integers, negative
// integers and floating-point numbers apart, keeps the last value of a repeated key
// and presents object keys in ascending byte order, which the record reader relies on.
// A binary value (how parse_json reads an array of numbers from 0 to 255) is taken
// for that array everywhere: read_bytes copies it at once, the other readers see its
// elements as unsigned integers.
//
// Thread rule: nothing here has state; every function may be called from any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::ipc {

using Json = nlohmann::json;

// A read value, or the reader's message.
template <class T>
using Read = std::expected<T, std::string>;

// "integer `5`", "string \"x\"", "map", ... : how a message names a refused value.
std::string describe_value(const Json& value);
// "invalid type: {description}, expected {expected}".
std::string invalid_type(const Json& value, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(const std::vector<std::string_view>& names);

// Readers of the simple kinds. Optional readers answer none for null.
[[nodiscard]] Read<std::string> read_string(const Json& value);
[[nodiscard]] Read<std::optional<std::string>> read_opt_string(const Json& value);
[[nodiscard]] Read<std::string> read_path(const Json& value);
[[nodiscard]] Read<std::optional<std::string>> read_opt_path(const Json& value);
[[nodiscard]] Read<bool> read_bool(const Json& value);
[[nodiscard]] Read<std::optional<bool>> read_opt_bool(const Json& value);
[[nodiscard]] Read<uint8_t> read_u8(const Json& value);
[[nodiscard]] Read<uint32_t> read_u32(const Json& value);
[[nodiscard]] Read<uint64_t> read_u64(const Json& value);
// A list of numbers from 0 to 255, or the bytes of a binary node.
[[nodiscard]] Read<std::vector<uint8_t>> read_bytes(const Json& value);
[[nodiscard]] Read<std::vector<std::string>> read_string_list(const Json& value);
[[nodiscard]] Read<std::map<std::string, std::string>> read_string_map(const Json& value);

// The array of unsigned integers that a binary value stands for.
Json byte_list(const Json& binary);

// A list read element by element; the first failing element's message ends it.
template <class F>
[[nodiscard]] auto read_list(const Json& value, F&& read_element)
    -> Read<std::vector<typename std::invoke_result_t<F, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Json&>::value_type;
  if (value.is_binary()) return read_list(byte_list(value), read_element);
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto r = read_element(element);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A map from text keys, read in ascending key order.
template <class F>
[[nodiscard]] auto read_map(const Json& value, F&& read_value)
    -> Read<std::map<std::string, typename std::invoke_result_t<F, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Json&>::value_type;
  if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
  std::map<std::string, T> out;
  for (const auto& [key, member] : value.items()) {
    auto r = read_value(member);
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace(key, std::move(*r));
  }
  return out;
}

// Enumerations of unit variants: a string holding a variant text, or an object with
// exactly one key (the variant text) whose value is null.
struct EnumLayout {
  std::vector<std::string_view> variants;
};
// Answers the index of the variant in `layout.variants`.
[[nodiscard]] Read<size_t> read_enum(const Json& value, const EnumLayout& layout);
// The object form alone; answers the single key's text.
[[nodiscard]] Read<std::string> enum_from_single_key_map(const Json& value);

// Records. A record value is read from an object (keys in ascending order, fields
// not given take their defaults) or from an array (fields in declaration order).
enum class Presence {
  kRequired,  // must be given; in an array it must have its position
  kOptional,  // absent from an object gives none; in an array the position is required
  kDefault,   // absent (or missing at the end of an array) keeps the record's default
};

template <class T>
struct Field {
  std::string_view key;
  Presence presence;
  // Reads `value` into the field of `out`; answers the reader's message on failure.
  std::function<std::optional<std::string>(const Json& value, T& out)> read;
};

// Builds a field from a member pointer and a reader returning Read<M>.
template <class T, class M, class F>
Field<T> field(std::string_view key, M T::*member, F&& reader,
               Presence presence = Presence::kRequired) {
  return Field<T>{key, presence,
                  [member, reader = std::forward<F>(reader)](const Json& value,
                                                             T& out) -> std::optional<std::string> {
                    auto r = reader(value);
                    if (!r) return std::move(r.error());
                    out.*member = std::move(*r);
                    return std::nullopt;
                  }};
}

template <class T>
struct RecordLayout {
  std::string_view name;  // "NoteInput"; messages say "struct NoteInput"
  std::vector<Field<T>> fields;
  bool deny_unknown_fields = false;
};

namespace internal {
std::string record_length_error(size_t position, std::string_view name, size_t field_count);
std::string too_many_elements(size_t length);
std::string missing_field(std::string_view key);
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& keys);
}  // namespace internal

// `T{}` must hold the defaults of the kDefault fields.
template <class T>
[[nodiscard]] Read<T> read_record(const Json& value, const RecordLayout<T>& layout) {
  if (value.is_binary()) return read_record(byte_list(value), layout);
  T out{};
  const auto& fields = layout.fields;
  if (value.is_object()) {
    std::vector<bool> given(fields.size(), false);
    for (const auto& [key, member] : value.items()) {
      size_t i = 0;
      while (i < fields.size() && fields[i].key != key) ++i;
      if (i == fields.size()) {
        if (!layout.deny_unknown_fields) continue;
        std::vector<std::string_view> keys;
        for (const auto& f : fields) keys.push_back(f.key);
        return std::unexpected(internal::unknown_field(key, keys));
      }
      if (auto err = fields[i].read(member, out)) return std::unexpected(std::move(*err));
      given[i] = true;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!given[i] && fields[i].presence == Presence::kRequired) {
        return std::unexpected(internal::missing_field(fields[i].key));
      }
    }
    return out;
  }
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i < n) {
        if (auto err = fields[i].read(value[i], out)) return std::unexpected(std::move(*err));
      } else if (fields[i].presence != Presence::kDefault) {
        return std::unexpected(internal::record_length_error(i, layout.name, fields.size()));
      }
    }
    if (n > fields.size()) return std::unexpected(internal::too_many_elements(n));
    return out;
  }
  return std::unexpected(invalid_type(value, std::string("struct ") + std::string(layout.name)));
}

// Adapts a record layout into a reader usable by read_list / read_map / field().
template <class T>
auto record_reader(const RecordLayout<T>& layout) {
  return [&layout](const Json& value) { return read_record(value, layout); };
}

}  // namespace quillory::ipc

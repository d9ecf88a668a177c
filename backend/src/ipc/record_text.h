// Reading records straight from the text of a JSON file: the one reader of the JSON
// files the application keeps (the publisher's settings, manifests and site index, a
// plug-in's manifest, a folder vault's legacy metadata file).
//
// A parsed JSON value keeps only the last of two equal keys and forgets where each
// value stood, but these files must refuse a field given twice and every message must
// end with " at line {} column {}". JsonText walks the text itself; read_record_text
// fills a record through the same RecordLayout descriptors that read IPC arguments, so
// both forms share one set of field rules and one set of messages.
// Thread rule: a JsonText belongs to one thread; the rest has no state.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ipc/value_reader.h"

namespace quillory::ipc {

struct TextPosition {
  size_t line = 1;
  size_t column = 0;
};

// A cursor over JSON text. Every message it returns already ends with its position.
class JsonText {
 public:
  // Arrays and objects may nest this deep; one level more is refused.
  static constexpr size_t kMaxDepth = 127;

  // `text` must outlive the cursor.
  explicit JsonText(std::string_view text) : text_(text) {}

  // `message` followed by " at line {} column {}" of the current position.
  std::string at(std::string_view message) const { return at(position(), message); }
  static std::string at(TextPosition where, std::string_view message);
  TextPosition position() const { return {line_, column_}; }

  // Skips white space; the next character, or none at the end of the text.
  std::optional<char> peek();
  // Skips white space; the position a message about the value starting there names.
  TextPosition value_position();

  // One whole value of any kind; an object keeps the later of two equal keys.
  [[nodiscard]] Read<Json> value();

  // Enters the object or array whose bracket is next.
  [[nodiscard]] Read<void> open();
  // The next member's key (its ":" consumed), or none after the closing "}".
  [[nodiscard]] Read<std::optional<std::string>> next_key();
  // True when another element follows, false after the closing "]".
  [[nodiscard]] Read<bool> next_element();

  // Only white space may remain: "trailing characters" otherwise.
  [[nodiscard]] Read<void> finish();

  // Consumes the next character and answers `message` at its position.
  std::string fail_here(std::string_view message);

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  void advance();
  void skip_space();
  Read<std::string> string();
  Read<Json> number();
  Read<Json> literal();
  Read<uint32_t> hex4();

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
  size_t column_ = 0;
  // For every open container: whether its first member or element is still to come.
  std::vector<bool> first_;
};

// A field that reads its value from the text itself (a record nested in the record,
// whose own keys must be checked too). Answers the message, positioned, on failure.
template <class T>
using TextFieldReader = std::function<std::optional<std::string>(JsonText& in, T& out)>;

template <class T>
struct TextRecord {
  const RecordLayout<T>& layout;
  std::vector<std::pair<std::string_view, TextFieldReader<T>>> from_text = {};
};

namespace internal {
std::string duplicate_field(std::string_view key);
// Reads the value at the cursor only to refuse it: "invalid type: {}, expected {}" at
// the value's start, or the reader's own message when the value does not read.
std::string refuse_value(JsonText& in, std::string_view expected);
}  // namespace internal

// Reads one record (object or array form) at the cursor.
template <class T>
[[nodiscard]] Read<T> read_record_text(JsonText& in, const TextRecord<T>& record) {
  const auto& fields = record.layout.fields;
  auto read_field = [&](size_t i, T& out) -> std::optional<std::string> {
    for (const auto& [key, reader] : record.from_text) {
      if (key == fields[i].key) return reader(in, out);
    }
    const TextPosition where = in.value_position();
    auto v = in.value();
    if (!v) return std::move(v.error());
    if (auto err = fields[i].read(*v, out)) return JsonText::at(where, *err);
    return std::nullopt;
  };

  T out{};
  const std::optional<char> c = in.peek();
  if (c == '{') {
    if (auto r = in.open(); !r) return std::unexpected(std::move(r.error()));
    std::vector<bool> given(fields.size(), false);
    while (true) {
      auto key = in.next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      size_t i = 0;
      while (i < fields.size() && fields[i].key != **key) ++i;
      if (i == fields.size()) {
        if (record.layout.deny_unknown_fields) {
          std::vector<std::string_view> keys;
          for (const auto& f : fields) keys.push_back(f.key);
          return std::unexpected(in.at(internal::unknown_field(**key, keys)));
        }
        if (auto skipped = in.value(); !skipped) return std::unexpected(skipped.error());
        continue;
      }
      if (given[i]) return std::unexpected(in.at(internal::duplicate_field(fields[i].key)));
      if (auto err = read_field(i, out)) return std::unexpected(std::move(*err));
      given[i] = true;
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!given[i] && fields[i].presence == Presence::kRequired) {
        return std::unexpected(in.at(internal::missing_field(fields[i].key)));
      }
    }
    return out;
  }
  if (c == '[') {
    if (auto r = in.open(); !r) return std::unexpected(std::move(r.error()));
    size_t n = 0;
    while (true) {
      auto more = in.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      if (n == fields.size()) return std::unexpected(in.fail_here("trailing characters"));
      if (auto err = read_field(n, out)) return std::unexpected(std::move(*err));
      ++n;
    }
    for (size_t i = n; i < fields.size(); ++i) {
      if (fields[i].presence != Presence::kDefault) {
        return std::unexpected(
            in.at(internal::record_length_error(i, record.layout.name, fields.size())));
      }
    }
    return out;
  }
  return std::unexpected(
      internal::refuse_value(in, std::string("struct ") + std::string(record.layout.name)));
}

// Reads a whole text holding exactly one record, white space around it allowed.
template <class T>
[[nodiscard]] Read<T> record_from_json_text(std::string_view text, const TextRecord<T>& record) {
  JsonText in(text);
  auto r = read_record_text(in, record);
  if (!r) return r;
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return r;
}

// Reads a JSON array at the cursor, each element with `read_element` (which answers
// its positioned message on failure); a value that is no array is refused as
// "invalid type: {}, expected a sequence".
template <class T>
[[nodiscard]] Read<std::vector<T>> read_list_text(
    JsonText& in, const std::function<Read<T>(JsonText&)>& read_element) {
  if (in.peek() != '[') {
    return std::unexpected(internal::refuse_value(in, "a sequence"));
  }
  if (auto r = in.open(); !r) return std::unexpected(std::move(r.error()));
  std::vector<T> out;
  while (true) {
    auto more = in.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto element = read_element(in);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
}

// Reads a JSON object at the cursor as a map from its keys, each member's value with
// `read_member` (which answers its positioned message on failure); a key written
// twice keeps its later value. A value that is no object is refused as "invalid type:
// {}, expected a map".
template <class T>
[[nodiscard]] Read<std::map<std::string, T>> read_map_text(
    JsonText& in, const std::function<Read<T>(JsonText&)>& read_member) {
  if (in.peek() != '{') {
    return std::unexpected(internal::refuse_value(in, "a map"));
  }
  if (auto r = in.open(); !r) return std::unexpected(std::move(r.error()));
  std::map<std::string, T> out;
  while (true) {
    auto key = in.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return out;
    auto member = read_member(in);
    if (!member) return std::unexpected(std::move(member.error()));
    out.insert_or_assign(std::move(**key), std::move(*member));
  }
}

}  // namespace quillory::ipc

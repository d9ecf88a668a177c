#include "storage/legacy_meta_file.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace quillory::storage {
namespace {

using nlohmann::json;
using Fail = std::unexpected<std::string>;

constexpr const char* kFields[] = {"description", "summary", "created_at", "updated_at"};

std::string type_error(const json& value, const char* expected) {
  return fmt::format("invalid type: {}, expected {}", value.type_name(), expected);
}

std::expected<std::optional<std::string>, std::string> read_opt_text(const json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return Fail(type_error(value, "a string"));
  return std::optional<std::string>(value.get<std::string>());
}

std::expected<FileItemMetadata, std::string> read_entry(const json& value) {
  FileItemMetadata m;
  std::optional<std::string>* slots[] = {&m.description, &m.summary, &m.created_at, &m.updated_at};
  if (value.is_array()) {
    if (value.size() < 4) {
      return Fail(fmt::format("invalid length {}, expected struct FileItemMetadata with 4 elements",
                              value.size()));
    }
    if (value.size() > 4) return Fail("trailing characters");
    for (size_t i = 0; i < 4; ++i) {
      auto text = read_opt_text(value[i]);
      if (!text) return Fail(std::move(text.error()));
      *slots[i] = std::move(*text);
    }
    return m;
  }
  if (!value.is_object()) return Fail(type_error(value, "struct FileItemMetadata"));
  for (size_t i = 0; i < 4; ++i) {
    auto it = value.find(kFields[i]);
    if (it == value.end()) continue;
    auto text = read_opt_text(*it);
    if (!text) return Fail(std::move(text.error()));
    *slots[i] = std::move(*text);
  }
  return m;
}

std::expected<LegacyMetaFile, std::string> read_entries(const json& value) {
  if (!value.is_object()) return Fail(type_error(value, "a map"));
  LegacyMetaFile out;
  for (const auto& [key, entry] : value.items()) {
    auto m = read_entry(entry);
    if (!m) return Fail(std::move(m.error()));
    out.entries[key] = std::move(*m);
  }
  return out;
}

// The JSON library keeps the last of two equal member names without a word, but
// the file format refuses a second "entries" and a field written twice inside
// one entry. This watches the parse for exactly those two cases; item keys
// themselves may repeat (the later entry wins, as the library does anyway).
class DuplicateWatch {
 public:
  bool on_event(int depth, json::parse_event_t event, const json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keys_.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keys_.empty()) keys_.pop_back();
        break;
      case json::parse_event_t::key: {
        const std::string& key = parsed.get_ref<const std::string&>();
        // path_ holds the member names from the top object down to this one.
        path_.resize(depth > 0 ? static_cast<size_t>(depth - 1) : 0);
        path_.push_back(key);
        const bool watched = (depth == 1 && key == "entries") ||
                             (depth == 3 && path_[0] == "entries" && is_field(key));
        if (watched && !keys_.empty() && !keys_.back().insert(key).second && !duplicate_) {
          duplicate_ = key;
        }
        break;
      }
      default:
        break;
    }
    return true;
  }
  const std::optional<std::string>& duplicate() const { return duplicate_; }

 private:
  static bool is_field(const std::string& key) {
    for (const char* f : kFields) {
      if (key == f) return true;
    }
    return false;
  }
  std::vector<std::set<std::string>> keys_;
  std::vector<std::string> path_;
  std::optional<std::string> duplicate_;
};

}  // namespace

std::expected<LegacyMetaFile, std::string> legacy_meta_file_from_json(std::string_view text) {
  // The JSON library skips a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return Fail("expected value at line 1 column 1");
  DuplicateWatch watch;
  json doc;
  try {
    doc = json::parse(
        text,
        [&](int depth, json::parse_event_t event, json& parsed) {
          return watch.on_event(depth, event, parsed);
        },
        true, false);
  } catch (const json::exception& e) {
    return Fail(std::string(e.what()));
  }
  if (watch.duplicate()) return Fail(fmt::format("duplicate field `{}`", *watch.duplicate()));
  if (doc.is_array()) {
    if (doc.empty()) return LegacyMetaFile{};
    if (doc.size() > 1) return Fail("trailing characters");
    return read_entries(doc[0]);
  }
  if (!doc.is_object()) return Fail(type_error(doc, "struct LegacyMetaFile"));
  auto it = doc.find("entries");
  if (it == doc.end()) return LegacyMetaFile{};
  return read_entries(*it);
}

}  // namespace quillory::storage

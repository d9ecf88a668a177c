/*
 * Stores window geometry as JSON, one object per window label, and reads it back defensively. Both
 * directions start from the same tolerant read, which yields an empty object when the text is
 * unusable. Loading then checks each field's type and range, while saving replaces one label's
 * entry and rewrites the whole file atomically.
 */
#include "shell/window_state.h"

#include <nlohmann/json.hpp>

#include "shell/file_util.h"

namespace quillory::shell {
namespace {

using Json = nlohmann::ordered_json;

// With exceptions off, a parse error yields a discarded value, which is not an object and so ends
// as the empty one.
Json read_or_empty(platform::Fs& fs, const std::string& path) {
  auto text = read_file_text(fs, path);
  if (!text) return Json::object();
  Json parsed = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return Json::object();
  return parsed;
}

// The range is checked before narrowing to int. Both 1.5 and 100001 count as absent.
std::optional<int> int_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number_integer()) return std::nullopt;
  const auto value = it->get<int64_t>();
  if (value < -100000 || value > 100000) return std::nullopt;
  return static_cast<int>(value);
}

bool bool_field(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::optional<WindowState> load_window_state(platform::Fs& fs, const std::string& path,
                                             std::string_view label) {
  const Json all = read_or_empty(fs, path);
  auto it = all.find(label);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  WindowState state;
  auto width = int_field(*it, "width");
  auto height = int_field(*it, "height");
  // Size is all or nothing, whereas a bad x or y only leaves that coordinate unset.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.x = int_field(*it, "x");
  state.y = int_field(*it, "y");
  state.maximized = bool_field(*it, "maximized");
  state.fullscreen = bool_field(*it, "fullscreen");
  return state;
}

std::expected<void, std::string> save_window_state(platform::Fs& fs, const std::string& path,
                                                   std::string_view label,
                                                   const WindowState& state) {
  Json all = read_or_empty(fs, path);
  // Built afresh, so a position stored earlier disappears when the new state has none.
  Json entry = Json::object();
  entry["width"] = state.width;
  entry["height"] = state.height;
  if (state.x) entry["x"] = *state.x;
  if (state.y) entry["y"] = *state.y;
  entry["maximized"] = state.maximized;
  // Constants that loading does not read.
  entry["visible"] = true;
  entry["decorated"] = true;
  entry["fullscreen"] = state.fullscreen;
  all[std::string(label)] = std::move(entry);
  const std::string text = all.dump(2);
  return write_file_atomic(fs, path,
                           std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace quillory::shell

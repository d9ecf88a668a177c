#include "archive/entry_names.h"

#include "platform/utf8.h"

namespace quillory::archive {
namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_drive(std::string_view s) { return s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':'; }

// Length of the component starting at `from` (up to the next separator or the end).
size_t component_end(std::string_view s, size_t from) {
  while (from < s.size() && !is_sep(s[from])) ++from;
  return from;
}

// True when the name begins with a prefix that carries its own root: a long path
// ("\\?\"), a device ("\\.\") or a network share ("\\server\share").
bool has_rooted_prefix(std::string_view s) {
  if (starts_with(s, "\\\\?\\")) return true;
  if (s.size() < 2 || !is_sep(s[0]) || !is_sep(s[1])) return false;
  if (s.size() >= 4 && s[2] == '.' && is_sep(s[3])) return true;
  const size_t server_end = component_end(s, 2);
  if (server_end == 2 || server_end == s.size()) return false;
  const size_t share_end = component_end(s, server_end + 1);
  return share_end > server_end + 1;
}

}  // namespace

bool is_ignorable_zip_entry(std::string_view name) {
  if (starts_with(name, "__MACOSX/")) return true;
  if (name == ".DS_Store" || name == "Thumbs.db") return true;
  if (ends_with(name, "/.DS_Store") || ends_with(name, "/Thumbs.db")) return true;
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return starts_with(last, "._");
}

SafeEntryPath safe_entry_path(std::string_view name) {
  auto refuse = [name](std::string_view what) {
    SafeEntryPath out;
    out.error = std::string(what);
    out.error += name;
    return out;
  };
  if (name.empty()) return SafeEntryPath{{}, "zip entry has empty name"};
  // A name that is not UTF-8 (an overlong "/" or "." among others) names a file that
  // could not be listed again: its folder would look empty. The message shows it
  // decoded, since its bytes cannot travel as text.
  if (!platform::is_valid_utf8(name)) {
    return SafeEntryPath{{}, "zip entry name is not valid UTF-8: " + platform::utf8_lossy(name)};
  }
  if (has_rooted_prefix(name) || (is_drive(name) && name.size() > 2 && is_sep(name[2]))) {
    return refuse("zip entry has absolute path: ");
  }
  if (is_sep(name[0]) || is_drive(name)) return refuse("zip entry has root/prefix component: ");
  for (size_t start = 0; start <= name.size();) {
    const size_t end = component_end(name, start);
    if (name.substr(start, end - start) == "..") return refuse("zip entry escapes target dir: ");
    start = end + 1;
  }
  return SafeEntryPath{name, {}};
}

std::string entry_target_key(std::string_view name) {
  std::string key;
  for (size_t start = 0; start <= name.size();) {
    const size_t end = component_end(name, start);
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key;
}

}  // namespace quillory::archive

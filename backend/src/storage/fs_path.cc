/*
 * Rewrites path texts and judges names, giving each refusal as an optional reason: none means
 * allowed, a text is for the caller to report. The reasons compare names as they stand, so paths
 * are normalised first, as FsProvider::resolve does. parent_path and final_name return views into
 * the caller's text, which must outlive them.
 */
#include "storage/fs_path.h"

#include <algorithm>

#include "platform/fs.h"

namespace quillory::storage {

// Uses the parts as a stack: "/a/../../c" gives "/c", as an absolute path drops a ".." with
// nothing before it, and "a/../../b" gives "../b".
std::string normalize_path(std::string_view path) {
  const bool absolute = path.starts_with('/');
  std::vector<std::string_view> parts;
  for (const std::string_view part : platform::path_parts(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // A kept ".." must not be popped by the next one, or "../.." would shrink to ".".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::string(absolute ? "/" : ".");
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::string_view parent_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string_view final_name(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> hidden_folder_reason(std::string_view rel) {
  const std::vector<std::string_view> parts = platform::path_parts(rel);
  // Only the first name counts: "notes/.quillory" is an ordinary entry.
  if (!parts.empty() && parts.front() == kVaultHiddenFolder)
    return std::string(kHiddenFolderReason);
  return std::nullopt;
}

std::optional<std::string> protected_entry_reason(std::string_view rel) {
  const std::vector<std::string_view> parts = platform::path_parts(rel);
  if (parts.empty()) return "the vault folder itself cannot be changed";
  if (parts.front() == kVaultHiddenFolder) return std::string(kHiddenFolderReason);
  return std::nullopt;
}

std::optional<std::string> invalid_name_reason(std::string_view name) {
  if (name.empty()) return "name is empty";
  if (name == "." || name == "..") return "name must not be \".\" or \"..\"";
  if (name.find('/') != std::string_view::npos) return "name must not contain \"/\"";
  if (name.find('\\') != std::string_view::npos) return std::string(kBackslashNameReason);
  if (name.find('\0') != std::string_view::npos) return "name must not contain NUL";
  return std::nullopt;
}

bool is_import_staging_name(std::string_view name) {
  constexpr size_t kDigits = 16;
  if (!name.starts_with(kImportStagingPrefix)) return false;
  const std::string_view digits = name.substr(kImportStagingPrefix.size());
  // Demands exactly 16 digits, so a longer name with the same beginning does not match.
  return digits.size() == kDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace quillory::storage

/*
 * Translates between the absolute paths callers use and vault paths, which start with "/" at the
 * vault root, and picks image hashes and unusable names out of such texts. The constructor reduces
 * the root to a list of names and a joined text; `to_vault_path` compares a path with the list and
 * cuts it off, and `from_vault_path` puts the text back in front. The comparison is made on
 * resolved names, not on raw text.
 */
#include "storage/vault_path.h"

#include <algorithm>
#include <cctype>

#include "platform/fs.h"
#include "platform/text.h"
#include "storage/fs_path.h"

namespace quillory::storage {

namespace {

// The resolved names of a "/"-separated path: empty pieces and "." dropped,
// ".." taking back the name before it (and nothing above the top).
std::vector<std::string> resolve_parts(std::string_view path) {
  std::vector<std::string> parts;
  for (const std::string_view piece : platform::path_parts(path)) {
    if (piece == "..") {
      // With no name left to take back, ".." is dropped: "/../a" resolves to the single name "a".
      if (!parts.empty()) parts.pop_back();
    } else if (piece != ".") {
      parts.emplace_back(piece);
    }
  }
  return parts;
}

// After this a backslash inside a name can't be told from a separator, which is why
// `names_hold_backslash` works on the path as given.
std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Puts a slash before each name, so an empty range gives an empty string, not "/"; callers that
// need the root spelled out replace it themselves.
std::string join(std::vector<std::string>::const_iterator begin,
                 std::vector<std::string>::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

}  // namespace

// The text is built from `root_parts_`, so that member must be declared before `root_text_` in the
// class: members are initialised in declaration order.
VaultPathMap::VaultPathMap(std::string_view vault_root)
    : root_parts_(resolve_parts(slashed(vault_root))),
      root_text_(join(root_parts_.begin(), root_parts_.end())) {
  if (root_text_.empty()) root_text_ = "/";
}

StorageResult<std::string> VaultPathMap::to_vault_path(std::string_view path) const {
  const std::string text = slashed(path);
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(StorageError::invalid_path(std::string(path), "path holds NUL"));
  }
  // A relative path has no place in the vault; it would be read against the
  // working folder by the folder backend.
  if (!text.starts_with('/')) {
    return std::unexpected(StorageError::invalid_path(std::string(path), "outside the vault"));
  }
  const std::vector<std::string> parts = resolve_parts(text);
  // The size test comes first because std::equal reads as many names from `parts` as the root has.
  // Comparing whole names keeps "/vault2/a.md" out of the root "/vault", and since ".." is already
  // resolved, "/vault/../etc/x" fails here as well.
  if (parts.size() < root_parts_.size() ||
      !std::equal(root_parts_.begin(), root_parts_.end(), parts.begin())) {
    return std::unexpected(StorageError::invalid_path(std::string(path), "outside the vault"));
  }
  // With the root "/vault", "/vault/a/./b.md" becomes "/a/b.md". The root itself gives an empty
  // string, which turns into "/" only on return.
  std::string vault_path = join(parts.begin() + root_parts_.size(), parts.end());
  if (auto reason = hidden_folder_reason(vault_path)) {
    return std::unexpected(StorageError::invalid_path(std::string(path), std::move(*reason)));
  }
  return vault_path.empty() ? std::string("/") : vault_path;
}

bool VaultPathMap::names_hold_backslash(std::string_view path) const {
  if (path.find('\\') == std::string_view::npos) return false;
  const std::vector<std::string> parts = resolve_parts(path);
  // The root's own names are skipped by count, and the min keeps the start from passing the end
  // when the path is shorter than the root. With the root "/vault", "/vault/a\b.md" answers true.
  return std::any_of(parts.begin() + std::min(root_parts_.size(), parts.size()), parts.end(),
                     [](const std::string& name) { return name.find('\\') != std::string::npos; });
}

std::string VaultPathMap::from_vault_path(std::string_view vault_path) const {
  const size_t first = vault_path.find_first_not_of('/');
  if (first == std::string_view::npos) return root_text_;
  const std::string_view rest = vault_path.substr(first);
  // The root "/" already ends in the separator, so joining it like other roots would give
  // "//a.md".
  return root_text_ == "/" ? "/" + std::string(rest) : root_text_ + "/" + std::string(rest);
}

std::vector<std::string> vault_path_parts(std::string_view vault_path) {
  return resolve_parts(vault_path);
}

std::optional<std::string> blob_hash_from_vault_path(std::string_view vault_path) {
  const size_t first = vault_path.find_first_not_of('/');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = vault_path.substr(first);
  if (!rest.starts_with("_images/")) return std::nullopt;
  // Takes the last name at any depth below the folder. A name without a dot is its own stem, since
  // substr then runs to the end.
  const std::string_view name = rest.substr(rest.rfind('/') + 1);
  const std::string_view stem = name.substr(0, name.rfind('.'));
  // "_images/AB12CD34EF.png" has a stem of 10 characters, the shortest accepted, and answers
  // "ab12cd34ef".
  if (stem.size() < 10 || stem.size() > 32) return std::nullopt;
  const bool hex = std::all_of(stem.begin(), stem.end(), [](char c) {
    // The cast is needed because isxdigit is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
  });
  if (!hex) return std::nullopt;
  return platform::lower_ascii(stem);
}

// Answers the reason a name is refused, or nullopt when it can be used. Only the exact names "."
// and ".." are refused for their dots; ".notes" passes.
std::optional<std::string> bad_entry_name(std::string_view name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "not a name";
  if (name.find('/') != std::string_view::npos) return "name holds a path separator";
  if (name.find('\\') != std::string_view::npos) return std::string(kBackslashNameReason);
  if (name.find('\0') != std::string_view::npos) return "name holds NUL";
  return std::nullopt;
}

}  // namespace quillory::storage

// Mapping between the absolute path texts that callers pass and the vault
// paths of the database vault ("/" for the root, "/work/plan.md" below it).
//
// Paths are confined to the vault: "\" counts as "/", ".", ".." and repeated
// separators are resolved first, and what is left must be the vault root or lie
// below it at a "/" boundary ("/v/notes" is inside "/v", "/v2/notes" is not).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/storage_error.h"

namespace quillory::storage {

class VaultPathMap {
 public:
  explicit VaultPathMap(std::string_view vault_root);

  // The vault root with "/" separators and resolved, without a trailing "/".
  const std::string& root_text() const { return root_text_; }

  // The vault path of an absolute path text. Fails with "Invalid path '{}':
  // outside the vault" for anything that is not the root or below it, and for
  // a path holding NUL; a path in the vault's own folder ".quillory" fails with
  // hidden_folder_reason's text, however it is spelled.
  [[nodiscard]] StorageResult<std::string> to_vault_path(std::string_view path) const;

  // True when a name below the vault root in `path` holds "\", which to_vault_path
  // reads as a separator: such a name cannot be created as it is written.
  bool names_hold_backslash(std::string_view path) const;

  // The absolute path text of a vault path (with or without its leading "/").
  std::string from_vault_path(std::string_view vault_path) const;

 private:
  std::vector<std::string> root_parts_;
  std::string root_text_;
};

// The names of a vault path from the root down; empty for the root.
std::vector<std::string> vault_path_parts(std::string_view vault_path);

// The lower-cased hash of a pasted image's path: below the root folder
// "_images", a file name whose part before its last "." is 10 to 32 hex digits.
std::optional<std::string> blob_hash_from_vault_path(std::string_view vault_path);

// Why `name` cannot be a single entry name, or absent when it can.
std::optional<std::string> bad_entry_name(std::string_view name);

}  // namespace quillory::storage

// Scopes: which local paths and web addresses a front-end plug-in call may touch.
//
// A path scope holds glob patterns over absolute paths ("*" and "?" stay inside one
// path segment, "**" crosses segments) with the folder variables $DOCUMENT, $APPDATA
// and $TEMP resolved. A path is checked twice: in its lexically normalised form and
// with symbolic links resolved, so a link below Documents cannot lead a write out of
// it. Paths picked in a file dialog are granted for the rest of the session.
//
// Thread rule: PathScope guards its grants with one mutex; every method may be called
// from any thread. UrlScope is immutable.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"

namespace quillory::shell {

// Glob match of `text` against `pattern`; "\" escapes the next pattern character.
bool glob_match(std::string_view pattern, std::string_view text);

// Lexical normalisation of an absolute path: duplicate "/", "." and ".." removed, no
// trailing "/" (the root stays "/"). Empty for a relative path or one holding NUL.
std::string normalize_absolute(std::string_view path);

class PathScope {
 public:
  // `patterns` name folders through the variables of `folders`.
  PathScope(const std::vector<std::string>& patterns, const ScopeFolders& folders);

  bool allows(std::string_view path) const;

  // Grants `path` (and, for a folder, everything below it) until the process ends.
  void grant(std::string_view path, bool is_dir);

 private:
  static std::vector<std::string> resolve(const std::vector<std::string>& patterns,
                                          const ScopeFolders& folders, bool canonical);
  static bool any_match(const std::vector<std::string>& patterns, std::string_view path);

  // Constant after construction.
  std::vector<std::string> lexical_;
  std::vector<std::string> canonical_;

  mutable std::mutex mutex_;
  std::vector<std::string> granted_lexical_;    // guarded by mutex_
  std::vector<std::string> granted_canonical_;  // guarded by mutex_
};

class UrlScope {
 public:
  // `patterns` are "scheme://host/**" entries.
  explicit UrlScope(const std::vector<std::string>& patterns);

  bool allows(std::string_view url) const;

 private:
  struct Entry {
    std::string scheme;
    std::string host;
    std::string path_glob;
  };
  std::vector<Entry> entries_;
};

}  // namespace quillory::shell

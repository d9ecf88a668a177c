// Scopes: which web addresses an HTTP plug-in call may reach, and the path text
// helpers of the shell's plug-ins. (Where file calls may reach is file_gate.h's.)
//
// Thread rule: UrlScope is immutable; the functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// Glob match of `text` against `pattern`; "\" escapes the next pattern character.
bool glob_match(std::string_view pattern, std::string_view text);

// Lexical normalisation of an absolute path: duplicate "/", "." and ".." removed, no
// trailing "/" (the root stays "/"). Empty for a relative path or one holding NUL.
std::string normalize_absolute(std::string_view path);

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

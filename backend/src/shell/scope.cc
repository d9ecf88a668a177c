/*
 * Decides whether a URL falls inside a configured list of scheme, host and path patterns, and
 * tidies absolute paths. The constructor splits each pattern once into lowercase scheme, lowercase
 * host and a path glob. A check then lets libcurl parse the URL and compares scheme and host
 * exactly, leaving wildcards to the path alone. Path normalisation stands apart and works on text
 * only, without touching the disk.
 */
#include "shell/scope.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace quillory::shell {
namespace {

// Backtracking matcher; `*` and `?` never match "/", `**` matches anything.
bool match_from(std::string_view p, std::string_view t) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      for (size_t i = 0; i <= t.size(); ++i) {
        if (match_from(p, t.substr(i))) return true;
      }
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      for (size_t i = 0; i <= t.size(); ++i) {
        if (match_from(p, t.substr(i))) return true;
        // Tested after the tail starting at this "/" has been tried: the star may stop in front of
        // a slash but not swallow it. "*.md" against "a/b.md" fails here at i = 1.
        if (i < t.size() && t[i] == '/') return false;
      }
      return false;
    }
    if (t.empty()) return false;
    if (p.front() == '?') {
      if (t.front() == '/') return false;
    } else {
      // A backslash that ends the pattern has nothing to escape and is compared as itself.
      if (p.front() == '\\' && p.size() > 1) p.remove_prefix(1);
      if (p.front() != t.front()) return false;
    }
    p.remove_prefix(1);
    t.remove_prefix(1);
  }
  return t.empty();
}

// Gives nullopt when the URL lacks the part. libcurl allocates the text, so it is copied and
// released with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  return match_from(pattern, text);
}

std::string normalize_absolute(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return {};
  std::vector<std::string_view> parts;
  size_t pos = 0;
  while (pos < path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    // At the root there is nothing to pop, so ".." stays there: "/../a" gives "/a", and
    // "/a/./b//../c/" gives "/a/c".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  if (parts.empty()) return "/";
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

UrlScope::UrlScope(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    const size_t scheme_end = pattern.find("://");
    // An entry without "://" is dropped and so permits nothing.
    if (scheme_end == std::string::npos) continue;
    const size_t host_end = pattern.find('/', scheme_end + 3);
    Entry entry;
    entry.scheme = lower(pattern.substr(0, scheme_end));
    entry.host = lower(pattern.substr(scheme_end + 3, host_end - scheme_end - 3));
    entry.path_glob = host_end == std::string::npos ? "/" : pattern.substr(host_end);
    entries_.push_back(std::move(entry));
  }
}

bool UrlScope::allows(std::string_view url) const {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed) return false;
  const std::string text(url);
  if (text.find_first_of(" \t\r\n") != std::string::npos) return false;
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  // Credentials or an explicit port would reach a different service than the entry
  // names, so they never match.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
      url_part(parsed.get(), CURLUPART_PORT)) {
    return false;
  }
  auto scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  auto host = url_part(parsed.get(), CURLUPART_HOST);
  auto path = url_part(parsed.get(), CURLUPART_PATH);
  if (!scheme || !host || !path) return false;
  const std::string scheme_l = lower(*scheme);
  const std::string host_l = lower(*host);
  // One matching entry is enough; an empty list allows nothing.
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.scheme == scheme_l && entry.host == host_l && glob_match(entry.path_glob, *path);
  });
}

}  // namespace quillory::shell

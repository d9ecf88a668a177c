#include "publish/destination.h"

#include <fmt/format.h>

#include <vector>

#include "platform/app_folders.h"
#include "platform/utf8.h"

namespace quillory::publish {
namespace {

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// True when `inner` is `outer` or lies below it, compared component by component.
bool is_within(std::string_view inner, std::string_view outer) {
  const auto a = split(inner);
  const auto b = split(outer);
  if (b.size() > a.size()) return false;
  for (size_t i = 0; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `path` is resolved. Each entry is compared as written and as it resolves: with a
// merged /usr, "/bin" is a link to "/usr/bin", which is then refused as well.
bool is_system_path(platform::Fs& fs, std::string_view path, std::string& matched) {
  // "/" comes first: the root is refused as a system path, which leaves no
  // shallower destination to refuse.
  static constexpr std::string_view kSystem[] = {
      "/",     "/bin", "/boot", "/dev", "/etc", "/lib", "/lib32",  "/lib64",   "/libx32", "/proc",
      "/root", "/run", "/sbin", "/sys", "/usr", "/var", "/System", "/Library", "/private"};
  for (std::string_view entry : kSystem) {
    if (path == entry || path == resolve_path(fs, entry)) {
      matched = entry;
      return true;
    }
  }
  // Any other library folder at the root.
  if (path.starts_with("/lib") && path.find('/', 1) == std::string_view::npos) {
    matched = path;
    return true;
  }
  return false;
}

DestinationCheck refuse(std::string message) {
  return {DestinationCheck::Kind::kRefuse, std::move(message)};
}

}  // namespace

void to_json(ipc::OrderedJson& out, const DestinationCheck& check) {
  switch (check.kind) {
    case DestinationCheck::Kind::kOk:
      out = ipc::OrderedJson{{"kind", "ok"}};
      return;
    case DestinationCheck::Kind::kWarn:
      out = ipc::OrderedJson{{"kind", "warn"}, {"message", check.message}};
      return;
    case DestinationCheck::Kind::kRefuse:
      out = ipc::OrderedJson{{"kind", "refuse"}, {"message", check.message}};
      return;
  }
}

std::string resolve_path(platform::Fs& fs, std::string_view path) {
  std::string current = "/";
  bool missing = false;  // once a part is missing, the rest is taken as written
  for (std::string_view part : split(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // `current` has no links left in it, so its text parent is its real parent.
      current = parent_of(current);
      continue;
    }
    std::string next = platform::join_path(current, part);
    if (!missing && fs.lstat(next)) {
      if (auto real = fs.canonical(next)) {
        current = std::move(*real);
        continue;
      }
    }
    // A dangling link or an entry that cannot be resolved counts as missing.
    missing = true;
    current = std::move(next);
  }
  return current;
}

DestinationCheck validate_destination(platform::Fs& fs, std::string_view dest,
                                      std::string_view vault) {
  if (dest.empty()) return refuse("destination is empty");
  if (!dest.starts_with('/')) return refuse("destination must be an absolute path");
  const std::string real = platform::utf8_lossy(resolve_path(fs, dest));
  if (auto home = platform::home_dir(); home && home->starts_with('/')) {
    if (real == resolve_path(fs, *home)) {
      return refuse("destination cannot be the user home directory");
    }
  }
  std::string system;
  if (is_system_path(fs, real, system)) {
    return refuse(fmt::format("destination cannot be system path '{}'", system));
  }
  const std::string real_vault = resolve_path(fs, vault);
  if (is_within(real, real_vault)) {
    return refuse("destination cannot be inside the vault — pick an external folder");
  }
  if (is_within(real_vault, real)) {
    return refuse("destination cannot contain the vault — pick an external folder");
  }
  for (std::string_view part : split(real)) {
    if (part == ".git") {
      return refuse(
          "destination is inside a '.git' directory — pick the repo root or a subfolder instead");
    }
    if (part == ".quillory")
      return refuse("destination contains '.quillory' — reserved internal path");
  }
  static constexpr std::string_view kSyncMarkers[] = {"iCloud~", "Mobile Documents", "OneDrive",
                                                      "Dropbox", "Google Drive",     "Box Sync"};
  for (std::string_view marker : kSyncMarkers) {
    if (real.find(marker) != std::string::npos) {
      return {DestinationCheck::Kind::kWarn,
              fmt::format("destination is inside a sync folder ({}) — atomic renames may behave "
                          "unexpectedly. Confirm before proceeding.",
                          marker)};
    }
  }
  return {};
}

bool should_export_sources(platform::Fs& fs, const LocalHtmlSettings& settings,
                           std::string_view dest) {
  if (settings.export_source_markdown) return *settings.export_source_markdown;
  std::string folder(dest);
  while (true) {
    if (fs.lstat(platform::join_path(folder, ".git"))) return true;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || folder == "/") return false;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

}  // namespace quillory::publish

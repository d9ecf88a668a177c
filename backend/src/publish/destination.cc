/*
 * Judges whether a folder may serve as a publishing destination, and whether Markdown sources go
 * out beside the pages. The destination, the home folder and the vault are resolved first, then
 * the checks run in a fixed order: form of the path, home, system folders, vault, reserved folder
 * names, sync folders. The first refusal ends the check, and a warning is given only when nothing
 * refused. No state is kept between calls.
 */
#include "publish/destination.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "platform/app_folders.h"
#include "platform/utf8.h"

namespace quillory::publish {
namespace {

// Where `entry` is, as written and as it resolves: with a merged /usr, "/bin" is a
// link to "/usr/bin", whose tree is then refused (or allowed) as well.
bool is_within_either(platform::Fs& fs, std::string_view path, std::string_view entry) {
  // The entry is tried as written first, so its links are resolved only when that fails. `path`
  // must come in already resolved, since only the entry is tried in both forms.
  return platform::is_within(entry, path) ||
         platform::is_within(platform::resolve_path(fs, entry), path);
}

struct SystemMatch {
  std::string entry;
  bool below = false;  // `path` lies below the entry rather than being it
};

// `path` is resolved. The system folders are refused with everything below them, but
// for the web server's usual folder and the user's own tree (a home folder may well
// lie below /var or be /root).
std::optional<SystemMatch> system_path(platform::Fs& fs, std::string_view path,
                                       std::string_view real_home) {
  if (path == "/") return SystemMatch{"/", false};
  // Must run before the loops below, which would otherwise catch /var/www through "/var".
  if (is_within_either(fs, path, "/var/www")) return std::nullopt;
  // An unknown (empty) home or a home of "/" exempts nothing: with "/" every absolute path would
  // lie in it and pass.
  if (real_home.size() > 1 && platform::is_within(real_home, path)) return std::nullopt;
  static constexpr std::string_view kSystem[] = {
      "/bin",  "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",  "/libx32",  "/proc",
      "/root", "/run",  "/sbin", "/sys", "/usr", "/var",   "/System", "/Library", "/private"};
  // Exact matches are tried against the whole list before any match from below, so a folder that
  // is itself an entry is reported as such. With /bin linked to /usr/bin, "/usr/bin" gives "/bin"
  // with `below` false, and "/usr/bin/x" gives "/bin" with `below` true.
  for (std::string_view entry : kSystem) {
    if (path == entry || path == platform::resolve_path(fs, entry)) {
      return SystemMatch{std::string(entry), false};
    }
  }
  for (std::string_view entry : kSystem) {
    if (is_within_either(fs, path, entry)) return SystemMatch{std::string(entry), true};
  }
  // Any other library folder at the root, and what lies below it.
  const std::vector<std::string_view> parts = platform::path_parts(path);
  // Goes by the start of the first part alone: "/libexec/site" gives "/libexec" with `below` true,
  // while "/srv/lib" is not caught here.
  if (!parts.empty() && parts.front().starts_with("lib")) {
    return SystemMatch{"/" + std::string(parts.front()), parts.size() > 1};
  }
  return std::nullopt;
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

DestinationCheck validate_destination(platform::Fs& fs, std::string_view dest,
                                      std::string_view vault) {
  if (dest.empty()) return refuse("destination is empty");
  if (!dest.starts_with('/')) return refuse("destination must be an absolute path");
  const std::string real = platform::utf8_lossy(platform::resolve_path(fs, dest));
  std::string real_home;
  // Without an absolute home folder `real_home` stays empty, which skips this refusal and the home
  // exemption in `system_path`.
  if (auto home = platform::home_dir(); home && home->starts_with('/')) {
    real_home = platform::resolve_path(fs, *home);
    if (real == real_home) return refuse("destination cannot be the user home directory");
  }
  if (auto system = system_path(fs, real, real_home)) {
    return refuse(fmt::format("destination cannot be {}system path '{}'",
                              system->below ? "inside " : "", system->entry));
  }
  const std::string real_vault = platform::resolve_path(fs, vault);
  // Both directions are tested. For a vault at "/data/notes", "/data/notes/out" is refused here
  // and "/data" by the next check.
  if (platform::is_within(real_vault, real)) {
    return refuse("destination cannot be inside the vault — pick an external folder");
  }
  if (platform::is_within(real, real_vault)) {
    return refuse("destination cannot contain the vault — pick an external folder");
  }
  for (std::string_view part : platform::path_parts(real)) {
    // Compares whole parts of the resolved path, so "/srv/.github/out" passes.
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
    // The marker may stand anywhere in the path, and case counts: "/data/Dropbox-old/site" warns
    // too. This loop comes last because a warning returned earlier would hide a refusal.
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
  // A set value decides either way: an explicit false ends here, without a look for ".git".
  if (settings.export_source_markdown) return *settings.export_source_markdown;
  std::string folder(dest);
  while (true) {
    // lstat looks at the entry itself, so a ".git" that is a plain file, as in a linked worktree,
    // counts as well as a folder.
    if (fs.lstat(platform::join_path(folder, ".git"))) return true;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    // Ends the climb once "/" has been looked at, or when a relative path has no parent left. From
    // "/srv/site" the folders tried are "/srv/site", "/srv" and "/".
    if (slash == std::string::npos || folder == "/") return false;
    folder = slash == 0 ? "/" : folder.substr(0, slash);
  }
}

}  // namespace quillory::publish

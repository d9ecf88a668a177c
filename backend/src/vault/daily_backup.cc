#include "vault/daily_backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/log.h"
#include "platform/own_folder.h"
#include "platform/utf8.h"
#include "storage/db_backup.h"

namespace quillory::vault {
namespace {

constexpr char kLogTarget[] = "quillory_lib::fileutils";
constexpr size_t kKeptBackups = 7;

// The file name without its last extension, as a path's stem: "quillory.db" gives
// "quillory", ".db" stays ".db"; a name that is not UTF-8 gives "quillory".
std::string stem_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (!platform::is_valid_utf8(name)) return "quillory";
  return std::string(name);
}

// YYYYMMDD in UTC; a clock set before 1970 counts as 1 January 1970.
std::string utc_date(std::chrono::system_clock::time_point now) {
  const std::time_t secs = std::max<std::time_t>(0, std::chrono::system_clock::to_time_t(now));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

struct Candidate {
  std::string name;
  platform::FsTime modified;
};

// True for a daily copy of the database with this stem: "{stem}-{YYYYMMDD}.db".
// Only those are counted and pruned: the copies that migrations and resets keep in
// the same folder carry other names and must outlive any number of unlocks.
bool is_daily_copy(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || !name.ends_with(".db")) return false;
  const std::string_view rest = name.substr(stem.size(), name.size() - stem.size() - 3);
  return rest.size() == 9 && rest[0] == '-' &&
         std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void prune(platform::Fs& fs, const platform::OpenDir& dir, const std::string& stem) {
  auto entries = fs.list_dir_at(dir.handle);
  if (!entries) return;
  std::vector<Candidate> candidates;
  for (const auto& entry : *entries) {
    const std::string& name = entry.name;
    if (!platform::is_valid_utf8(name) || !is_daily_copy(name, stem)) continue;
    auto st = fs.lstat_at(dir.handle, name);
    if (!st) continue;
    candidates.push_back({name, st->modified});
  }
  if (candidates.size() <= kKeptBackups) return;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.modified.secs != b.modified.secs)
                       return a.modified.secs > b.modified.secs;
                     return a.modified.nanos > b.modified.nanos;
                   });
  const auto log = platform::target_logger(kLogTarget);
  for (size_t i = kKeptBackups; i < candidates.size(); ++i) {
    const std::string path = platform::join_path(dir.path, candidates[i].name);
    auto removed = fs.remove_at(dir.handle, candidates[i].name, false);
    if (removed) {
      log->info("[libsql] backup pruned: {}", path);
    } else {
      log->warn("[libsql] backup prune failed for {}: {}", path, removed.error().message());
    }
  }
}

}  // namespace

void write_daily_db_backup(platform::Fs& fs, const storage::Database& db,
                           std::chrono::system_clock::time_point now) {
  const auto log = platform::target_logger(kLogTarget);
  const auto skipped = [&log](const std::string& reason) {
    log->warn("[libsql] daily backup skipped: {}", reason);
  };

  std::string_view path = db.path();
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return skipped("no parent dir");
  const size_t slash = path.rfind('/');
  const std::string parent = slash == std::string_view::npos
                                 ? "."
                                 : std::string(path.substr(0, std::max<size_t>(slash, 1)));
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);

  // Beside the database file, which its opener checked; "backups" itself is never
  // reached through a link.
  auto dir = fs.open_dir_below(parent, "backups", true);
  if (!dir) {
    auto st = fs.lstat(dir.error().path);
    if (st && st->type == platform::FileType::kSymlink) {
      return skipped(platform::own_part_refusal(dir.error().path, st->type, true));
    }
    return skipped(dir.error().message());
  }
  platform::DirCloser closer(fs, dir->handle);

  const std::string stem = stem_of(name);
  const std::string file = stem + "-" + utc_date(now) + ".db";
  const std::string backup = platform::join_path(dir->path, file);
  if (!fs.lstat_at(dir->handle, file)) {
    // Connecting would create a missing database; copy only a file that is there.
    if (auto source = fs.stat(db.path()); !source) {
      return skipped(fmt::format("copy {} -> {}: {}", db.path(), backup, source.error().message()));
    }
    auto conn = db.connect();
    auto copied = conn ? storage::backup_database(fs, *conn, backup)
                       : storage::SqlResult<void>(std::unexpected(conn.error()));
    if (!copied) {
      return skipped(fmt::format("copy {} -> {}: {}", db.path(), backup, copied.error()));
    }
    log->info("[libsql] daily backup written: {}", backup);
  }
  prune(fs, *dir, stem);
}

}  // namespace quillory::vault

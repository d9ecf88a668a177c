/*
 * Clears half-finished files by two routes. The first lists the vault's own folder and its backups
 * folder on the calling thread and picks files by name, kind and age. The second goes by the
 * leftover journals alone, one thread per start() call, and the destructor joins those threads.
 */
#include "vault/leftovers.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "platform/leftover_journal.h"
#include "platform/own_folder.h"
#include "storage/db_backup.h"
#include "vault/storage_mode.h"

namespace quillory::vault {
namespace {

// Removes the files directly in the own folder's folder `rel` that `is_ours` names and
// that were last modified before `cutoff` (seconds since the epoch). A folder that is
// a link, or not a folder, is not looked into.
template <class IsOurs>
void sweep(platform::Fs& fs, const std::string& vault, std::string_view rel, int64_t cutoff,
           IsOurs&& is_ours) {
  auto dir = platform::open_own_dir(fs, vault, rel, false);
  if (!dir) return;
  platform::DirCloser closer(fs, dir->handle);
  auto entries = fs.list_dir_at(dir->handle);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    if (!is_ours(e.name)) continue;
    // The entry itself is examined, not what it points to, so a link bearing one of our names is
    // not a regular file and stays.
    auto st = fs.lstat_at(dir->handle, e.name);
    if (!st || st->type != platform::FileType::kRegular || st->modified.secs > cutoff) continue;
    if (fs.remove_at(dir->handle, e.name, false)) {
      spdlog::info("[vault] removed the leftover {}", platform::join_path(dir->path, e.name));
    }
  }
}

void remove_journaled(platform::Fs& fs, const std::string& journal_dir) {
  for (const std::string& path : platform::remove_recorded_leftovers(fs, journal_dir)) {
    spdlog::info("[vault] removed the leftover {} of an interrupted run", path);
  }
}

}  // namespace

void remove_own_leftovers(platform::Fs& fs, const std::string& vault,
                          std::chrono::system_clock::time_point now) {
  // With a now of 10:00 the cutoff is 09:00: a file touched at 09:30 may belong to a running
  // migration and is kept.
  const int64_t cutoff = std::chrono::system_clock::to_time_t(now - kLeftoverAge);
  sweep(fs, vault, "", cutoff, [](std::string_view name) {
    return is_migration_leftover_name(name) || storage::is_partial_backup_name(name);
  });
  sweep(fs, vault, "backups", cutoff, storage::is_partial_backup_name);
}

LeftoverSweeps::~LeftoverSweeps() {
  std::lock_guard lock(mu_);
  // Joining under the mutex cannot deadlock, because the removal threads never take it.
  for (std::thread& t : threads_) t.join();
}

void LeftoverSweeps::start(platform::Fs& fs, std::string journal_dir) {
  std::lock_guard lock(mu_);
  try {
    // The folder name is copied, not moved, since the thread outlives this call and the fallback
    // below still needs it.
    threads_.emplace_back([&fs, journal_dir] { remove_journaled(fs, journal_dir); });
  } catch (const std::system_error&) {
    remove_journaled(fs, journal_dir);
  }
}

}  // namespace quillory::vault

#include "vault/leftovers.h"

#include <spdlog/spdlog.h>

#include <system_error>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "platform/leftover_journal.h"
#include "storage/db_backup.h"
#include "vault/storage_mode.h"

namespace quillory::vault {
namespace {

// Removes the files directly in `dir` that `is_ours` names and that were last
// modified before `cutoff` (seconds since the epoch).
template <class IsOurs>
void sweep(platform::Fs& fs, const std::string& dir, int64_t cutoff, IsOurs&& is_ours) {
  auto entries = fs.list_dir(dir);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    if (!is_ours(e.name)) continue;
    const std::string path = platform::join_path(dir, e.name);
    auto st = fs.lstat(path);
    if (!st || st->type != platform::FileType::kRegular || st->modified.secs > cutoff) continue;
    if (fs.remove_file(path)) spdlog::info("[vault] removed the leftover {}", path);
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
  const int64_t cutoff = std::chrono::system_clock::to_time_t(now - kLeftoverAge);
  const std::string hidden = platform::vault_hidden_dir(vault);
  sweep(fs, hidden, cutoff, [](std::string_view name) {
    return is_migration_leftover_name(name) || storage::is_partial_backup_name(name);
  });
  sweep(fs, platform::join_path(hidden, "backups"), cutoff, storage::is_partial_backup_name);
}

LeftoverSweeps::~LeftoverSweeps() {
  std::lock_guard lock(mu_);
  for (std::thread& t : threads_) t.join();
}

void LeftoverSweeps::start(platform::Fs& fs, std::string journal_dir) {
  std::lock_guard lock(mu_);
  try {
    threads_.emplace_back([&fs, journal_dir] { remove_journaled(fs, journal_dir); });
  } catch (const std::system_error&) {
    remove_journaled(fs, journal_dir);
  }
}

}  // namespace quillory::vault

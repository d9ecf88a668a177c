#include "vault/leftovers.h"

#include <spdlog/spdlog.h>

#include <system_error>
#include <vector>

#include "platform/app_folders.h"
#include "platform/fs.h"
#include "storage/db_backup.h"
#include "storage/fs_path.h"
#include "storage/fs_provider.h"
#include "vault/storage_mode.h"

namespace quillory::vault {
namespace {

class Sweeper {
 public:
  Sweeper(platform::Fs& fs, std::chrono::system_clock::time_point now)
      : fs_(fs), cutoff_(std::chrono::system_clock::to_time_t(now - kLeftoverAge)) {}

  // Removes the leftovers directly in `dir` that `is_ours` names.
  template <class IsOurs>
  void sweep(const std::string& dir, IsOurs&& is_ours) {
    auto entries = fs_.list_dir(dir);
    if (!entries) return;
    for (const platform::DirEntry& e : *entries) {
      if (is_ours(e.name)) remove_if_stale(platform::join_path(dir, e.name));
    }
  }

  // The temporary siblings anywhere below `root`, except below `skipped`.
  void sweep_tree(const std::string& root, const std::string& skipped) {
    std::vector<std::string> dirs = {root};
    while (!dirs.empty()) {
      const std::string dir = std::move(dirs.back());
      dirs.pop_back();
      auto entries = fs_.list_dir(dir);
      if (!entries) continue;
      for (const platform::DirEntry& e : *entries) {
        std::string path = platform::join_path(dir, e.name);
        platform::FileType type = e.type;
        if (type == platform::FileType::kUnknown) {
          auto st = fs_.lstat(path);
          if (!st) continue;
          type = st->type;
        }
        if (type == platform::FileType::kDirectory && storage::is_import_staging_name(e.name)) {
          // A live import holds its folder's lock; only a killed one's goes, at any age.
          if (storage::remove_import_leftover(fs_, path)) {
            spdlog::info("[vault] removed the leftover import folder {}", path);
          }
        } else if (type == platform::FileType::kDirectory && path != skipped) {
          dirs.push_back(std::move(path));
        } else if (type == platform::FileType::kRegular &&
                   platform::is_write_atomic_temp_name(e.name)) {
          remove_if_stale(path);
        }
      }
    }
  }

 private:
  void remove_if_stale(const std::string& path) {
    auto st = fs_.lstat(path);
    if (!st || st->type != platform::FileType::kRegular || st->modified.secs > cutoff_) return;
    if (fs_.remove_file(path)) spdlog::info("[vault] removed the leftover {}", path);
  }

  platform::Fs& fs_;
  const int64_t cutoff_;
};

}  // namespace

void remove_own_leftovers(platform::Fs& fs, const std::string& vault,
                          std::chrono::system_clock::time_point now) {
  Sweeper sweeper(fs, now);
  const std::string hidden = platform::vault_hidden_dir(vault);
  sweeper.sweep(hidden, [](std::string_view name) {
    return is_migration_leftover_name(name) || storage::is_partial_backup_name(name);
  });
  sweeper.sweep(platform::join_path(hidden, "backups"), storage::is_partial_backup_name);
}

void remove_tree_leftovers(platform::Fs& fs, const std::string& vault,
                           std::chrono::system_clock::time_point now) {
  Sweeper(fs, now).sweep_tree(vault,
                              platform::join_path(platform::vault_hidden_dir(vault), "plugins"));
}

LeftoverSweeps::~LeftoverSweeps() {
  std::lock_guard lock(mu_);
  for (std::thread& t : threads_) t.join();
}

void LeftoverSweeps::start(platform::Fs& fs, std::string vault,
                           std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  try {
    threads_.emplace_back([&fs, vault, now] { remove_tree_leftovers(fs, vault, now); });
  } catch (const std::system_error&) {
    remove_tree_leftovers(fs, vault, now);
  }
}

}  // namespace quillory::vault

#include "publish/publishers/site_lock.h"

#include <fmt/format.h>

#include <map>
#include <string>
#include <thread>

#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/publishers/site_index.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kLockFile = "publish.lock";
constexpr std::chrono::milliseconds kPoll{20};

// The in-process lock of a destination, by its resolved path. Entries live as long
// as the process: a few destinations at most.
std::timed_mutex& process_lock(const std::string& resolved) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> locks;  // GUARDED_BY(guard)
  std::lock_guard lock(guard);
  auto& slot = locks[resolved];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

PublishError busy(std::string_view dest) {
  return PublishError::io(fmt::format(
      "another publishing run into {} has not finished after {} s; try again when it is done", dest,
      SiteLock::kWait.count()));
}

}  // namespace

Expected<SiteLock> SiteLock::acquire(platform::Fs& fs, std::string_view dest) {
  auto dir = make_dirs_below(fs, dest, kSiteDataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto resolved = fs.canonical(*dir);
  if (!resolved) return std::unexpected(PublishError::from_fs(resolved.error()));

  const auto deadline = std::chrono::steady_clock::now() + kWait;
  std::unique_lock held(process_lock(*resolved), std::defer_lock);
  if (!held.try_lock_until(deadline)) return std::unexpected(busy(dest));

  const std::string path = platform::join_path(*dir, kLockFile);
  auto file = fs.open_lock_file(path);
  if (!file) return std::unexpected(PublishError::from_fs(file.error()));
  while (true) {
    auto locked = fs.try_lock(*file);
    if (!locked) {
      (void)fs.close(*file);
      return std::unexpected(PublishError::from_fs(locked.error()));
    }
    if (*locked) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)fs.close(*file);
      return std::unexpected(busy(dest));
    }
    std::this_thread::sleep_for(kPoll);
  }
  return SiteLock(fs, std::move(held), *file);
}

SiteLock::SiteLock(SiteLock&& other) noexcept
    : fs_(other.fs_), held_(std::move(other.held_)), file_(other.file_) {
  other.file_ = platform::FileHandle{};
}

SiteLock::~SiteLock() {
  // Closing the lock file drops the file lock; the process lock goes after it.
  if (file_.id >= 0) (void)fs_->close(file_);
}

}  // namespace quillory::publish

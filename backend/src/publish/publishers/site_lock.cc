#include "publish/publishers/site_lock.h"

#include <fmt/format.h>

#include <map>
#include <thread>

namespace quillory::publish {
namespace {

constexpr std::string_view kLockFile = "publish.lock";
// Hidden among the manifests, which are listed by their own names.
constexpr std::string_view kManifestsLockFile = ".publish.lock";
constexpr std::chrono::milliseconds kPoll{20};

// The in-process lock of a folder, by which folder it is. Entries live as long as the
// process: a few destinations and vaults at most.
std::timed_mutex& process_lock(const platform::FileStat& folder) {
  static std::mutex guard;
  static std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<std::timed_mutex>>
      locks;  // GUARDED_BY(guard)
  std::lock_guard lock(guard);
  auto& slot = locks[{folder.device, folder.inode}];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

PublishError busy(std::string_view what) {
  return PublishError::io(fmt::format(
      "another publishing run into {} has not finished after {} s; try again when it is done", what,
      SiteLock::kWait.count()));
}

}  // namespace

SiteLock::Held::Held(Held&& other) noexcept
    : fs_(other.fs_), process_(std::move(other.process_)), file_(other.file_) {
  other.file_ = platform::FileHandle{};
}

SiteLock::Held::~Held() {
  if (file_.id >= 0) (void)fs_->close(file_);
}

Expected<SiteLock::Held> SiteLock::take(platform::Fs& fs, const platform::OpenDir& dir,
                                        std::string_view lock_name, std::string_view shown,
                                        std::chrono::steady_clock::time_point deadline) {
  auto folder = fs.stat_handle(dir.handle);
  if (!folder) return std::unexpected(PublishError::from_fs(folder.error()));
  std::unique_lock held(process_lock(*folder), std::defer_lock);
  if (!held.try_lock_until(deadline)) return std::unexpected(busy(shown));

  auto file = fs.open_lock_file_at(dir.handle, lock_name);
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
      return std::unexpected(busy(shown));
    }
    std::this_thread::sleep_for(kPoll);
  }
  return Held(fs, std::move(held), *file);
}

Expected<SiteLock> SiteLock::acquire(const SiteFolder& site, const platform::OpenDir& manifests) {
  auto dir = site.kept_dir(kSiteDataDir, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // One deadline for both: the run waits kWait at most in all.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  auto dest_lock = take(site.fs(), **dir, kLockFile, site.path(), deadline);
  if (!dest_lock) return std::unexpected(std::move(dest_lock.error()));
  // The manifests of one vault are shared by its runs into any destination.
  auto manifests_lock = take(site.fs(), manifests, kManifestsLockFile,
                             fmt::format("the vault's manifests {}", manifests.path), deadline);
  if (!manifests_lock) return std::unexpected(std::move(manifests_lock.error()));
  return SiteLock(std::move(*dest_lock), std::move(*manifests_lock));
}

}  // namespace quillory::publish

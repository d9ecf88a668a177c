// One publishing run at a time per destination: a lock inside the process and an
// advisory file lock in the destination's ".quillory" folder, so runs from two
// windows or two processes take turns instead of interleaving their rewrites of the
// site index and the site pages.
//
// Thread rule: a lock belongs to the run that took it; any thread may take one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/fs.h"
#include "publish/error.h"

namespace quillory::publish {

class SiteLock {
 public:
  // How long a run waits for another run on the same destination before it fails.
  static constexpr std::chrono::seconds kWait{60};

  // Creates the destination and its ".quillory" folder when missing (never through a
  // link) and waits for the destination's lock; fails with Io when the wait runs out.
  [[nodiscard]] static Expected<SiteLock> acquire(platform::Fs& fs, std::string_view dest);

  SiteLock(SiteLock&& other) noexcept;
  SiteLock& operator=(SiteLock&&) = delete;
  ~SiteLock();

 private:
  SiteLock(platform::Fs& fs, std::unique_lock<std::timed_mutex> held, platform::FileHandle file)
      : fs_(&fs), held_(std::move(held)), file_(file) {}

  platform::Fs* fs_;
  std::unique_lock<std::timed_mutex> held_;
  platform::FileHandle file_;  // id -1 once moved from
};

}  // namespace quillory::publish

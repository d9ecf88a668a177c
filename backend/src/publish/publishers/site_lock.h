// One publishing run at a time per destination and per vault: a lock inside the
// process and an advisory file lock for each of the destination's ".quillory"
// folder and the vault's folder of publish manifests, so runs from two windows or two
// processes take turns instead of interleaving their rewrites of the site index, the
// site pages and the manifests. What a holder finds there that belongs to no running
// publisher is a killed run's and may go.
//
// Thread rule: a lock belongs to the run that took it; any thread may take one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "publish/error.h"
#include "publish/site_folder.h"

namespace quillory::publish {

class SiteLock {
 public:
  // How long a run waits for another run on the same destination before it fails.
  static constexpr std::chrono::seconds kWait{60};

  // Waits for the lock of the destination `site` (in its ".quillory" folder, made when
  // missing), then for the lock of `manifests` (the vault's open folder of publish
  // manifests); fails with Io when the wait runs out.
  [[nodiscard]] static Expected<SiteLock> acquire(const SiteFolder& site,
                                                  const platform::OpenDir& manifests);

  SiteLock(SiteLock&& other) noexcept = default;
  SiteLock& operator=(SiteLock&&) = delete;
  ~SiteLock() = default;

 private:
  // One folder's two locks. Closing the lock file drops the file lock; the process
  // lock goes after it.
  class Held {
   public:
    Held(platform::Fs& fs, std::unique_lock<std::timed_mutex> process, platform::FileHandle file)
        : fs_(&fs), process_(std::move(process)), file_(file) {}
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    ~Held();

   private:
    platform::Fs* fs_;
    std::unique_lock<std::timed_mutex> process_;
    platform::FileHandle file_;  // id -1 once moved from
  };

  // Waits until `deadline` for the locks of the open folder `dir`.
  [[nodiscard]] static Expected<Held> take(platform::Fs& fs, const platform::OpenDir& dir,
                                           std::string_view lock_name, std::string_view shown,
                                           std::chrono::steady_clock::time_point deadline);

  SiteLock(Held dest, Held manifests) : dest_(std::move(dest)), manifests_(std::move(manifests)) {}

  // Released in reverse order of taking.
  Held dest_;
  Held manifests_;
};

}  // namespace quillory::publish

// What writes, backups, imports, migrations and publishing runs that were killed half
// way leave behind, and its removal.
//
// Thread rule: the functions keep no state and block the calling thread; a
// LeftoverSweeps may be used from any thread.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

// How long a leftover in the vault's own folder must have been left untouched before
// it is removed: a migration or backup still running in another process keeps its
// files fresh.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Removes, from the vault `vault`, the half-built backup copies and migration files in
// its own folder (and that folder's "backups"), which holds nothing of the user's:
// a few listings, done before its database opens. Only files with our own names, last
// modified more than kLeftoverAge before `now`. Every failure is skipped; each removal
// is logged.
void remove_own_leftovers(platform::Fs& fs, const std::string& vault,
                          std::chrono::system_clock::time_point now);

// Everywhere else (the vault's folder tree, publishing destinations) only what a
// killed run recorded in its leftover journal goes (platform/leftover_journal.h):
// removals of the journals in a folder, on threads of their own, so that start-up
// does not wait for them. The destructor waits for every removal started.
// REQUIRES: the Fs given to start() outlives this object.
class LeftoverSweeps {
 public:
  LeftoverSweeps() = default;
  ~LeftoverSweeps();
  LeftoverSweeps(const LeftoverSweeps&) = delete;
  LeftoverSweeps& operator=(const LeftoverSweeps&) = delete;

  // Starts platform::remove_recorded_leftovers for the journals in `journal_dir`;
  // runs it here when no thread can start.
  void start(platform::Fs& fs, std::string journal_dir);

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

}  // namespace quillory::vault

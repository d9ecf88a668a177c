// What writes, backups and migrations that were killed half way leave in a vault, and
// its removal when the vault is opened.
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

// How long a leftover must have been left untouched before it is removed: a write
// or migration still running in another process keeps its files fresh.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Removes, from the vault `vault`, the half-built backup copies and migration files in
// its own folder (and that folder's "backups"): a few listings, done before its
// database opens.
void remove_own_leftovers(platform::Fs& fs, const std::string& vault,
                          std::chrono::system_clock::time_point now);

// Removes the temporary siblings of replace-by-rename writes and the staging folders
// of killed archive imports anywhere in the folder tree of `vault`: a walk of the
// whole vault. Links are not followed and the plug-in folders are not entered.
void remove_tree_leftovers(platform::Fs& fs, const std::string& vault,
                           std::chrono::system_clock::time_point now);

// Both removals touch only files with our own names, last modified more than
// kLeftoverAge before `now`, so that they may run while the vault is in use: what this
// process writes meanwhile is fresh. An import's staging folder goes at any age once
// no live import holds its lock. Every failure is skipped; each removal is logged.

// Tree removals on threads of their own, so that opening a large vault does not wait
// for a walk of all of it. The destructor waits for every removal started.
// REQUIRES: the Fs given to start() outlives this object.
class LeftoverSweeps {
 public:
  LeftoverSweeps() = default;
  ~LeftoverSweeps();
  LeftoverSweeps(const LeftoverSweeps&) = delete;
  LeftoverSweeps& operator=(const LeftoverSweeps&) = delete;

  // Starts remove_tree_leftovers for `vault`; runs it here when no thread can start.
  void start(platform::Fs& fs, std::string vault, std::chrono::system_clock::time_point now);

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;  // guarded by mu_
};

}  // namespace quillory::vault

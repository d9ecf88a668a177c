// What writes, backups and migrations that were killed half way leave in a vault, and
// its removal when the vault is opened.
//
// Thread rule: no state; blocking work on the calling thread.
#pragma once

#include <chrono>
#include <string>

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

// How long a leftover must have been left untouched before it is removed: a write
// or migration still running in another process keeps its files fresh.
inline constexpr std::chrono::hours kLeftoverAge{1};

// Removes, from the vault `vault`, the temporary siblings of replace-by-rename writes
// anywhere in its folder tree, and the half-built backup copies and migration files
// in its own folder (and that folder's "backups"). Only files with our own names,
// last modified more than kLeftoverAge before `now`, are removed; links are not
// followed and the plug-in folders are not entered. Every failure is skipped; each
// removal is logged.
void remove_leftovers(platform::Fs& fs, const std::string& vault,
                      std::chrono::system_clock::time_point now);

}  // namespace quillory::vault

// The daily copy of the database vault that unlocking makes: once per UTC day into
// "backups" beside the database file, named "{stem}-{YYYYMMDD}.db", keeping the 7
// newest such copies. Other files there (the copies that migrations and resets
// keep) are never counted or pruned.
//
// Thread rule: runs under the caller's storage locks; nothing else writes the
// backups folder.
#pragma once

#include <chrono>

#include "storage/database.h"

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

// Best effort: every failure is logged under "quillory_lib::fileutils" and none is
// returned, so a failed backup never stops the unlock it belongs to. The copy is a
// consistent snapshot keyed like the source (write-ahead log content included).
void write_daily_db_backup(
    platform::Fs& fs, const storage::Database& db,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quillory::vault

// Consistent copies of a live database: SQLite's backup API reads a snapshot that
// includes the pages still in the write-ahead log and writes them keyed like the
// source, so a copy opens with the same passphrase and misses no committed row.
#pragma once

#include <string>
#include <string_view>

#include "platform/fs.h"
#include "storage/sqlite.h"

namespace quillory::storage {

// Copies the database of `conn` to `target`, replacing a file there. The copy is
// built beside the target and renamed into place through `fs`, so a failure never
// leaves a half-written backup under the final name.
[[nodiscard]] SqlResult<void> backup_database(platform::Fs& fs, const Connection& conn,
                                              const std::string& target);

// True for the name of a copy that backup_database was still building (or its
// journal) when it was stopped: "{target}.part", "{target}.part-journal".
bool is_partial_backup_name(std::string_view name);

}  // namespace quillory::storage

// The database schema of a vault and the runner that brings a database up to
// its latest version. The database vault uses all of it; the folder vault's
// "metadata.db" uses only `item_metadata`, but receives the whole schema so the
// two files never differ in shape.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"
#include "storage/sqlite.h"

namespace quillory::storage {

// The version of the newest compiled-in migration.
inline constexpr uint32_t kSchemaVersion = 2;

// Runs the pending migrations on `conn`, a connection the caller has just opened
// and owns alone, in one write transaction whose lock is taken before the version
// is read: of several processes opening one file at once, one migrates and the
// others find the work done. `path` is the file behind it (or ":memory:") and is
// used only for the copy "{path}.bak.{unix seconds}" (with "-{n}" added when that
// name is taken) made through `fs` before any pending migration runs; a file
// without tables yet is not copied. The copy is a consistent snapshot keyed like the source. A
// schema holding anything the migrations do not make exactly so (a trigger, view,
// table or index of someone else's) is refused before anything runs, with "the
// database's schema holds objects Quillory did not make: trigger 'x', view 'y'". A
// failure applies nothing. Other error texts: "Failed to start the migration: {}",
// "Failed to create schema_version: {}", "Failed to backup DB: {}", "Migration
// V001 failed: {}", "Failed to record migration V001: {}", "Failed to commit the
// migration: {}", or the library's text when the current version cannot be read.
[[nodiscard]] SqlResult<void> run_migrations(platform::Fs& fs, const Connection& conn,
                                             const std::string& path);

}  // namespace quillory::storage

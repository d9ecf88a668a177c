// The database schema of a vault and the runner that brings a database up to
// its latest version. The database vault uses all of it; the folder vault's
// "metadata.db" uses only `item_metadata`, but receives the whole schema so the
// two files never differ in shape.
#pragma once

#include <cstdint>
#include <string>

#include "storage/sqlite.h"

namespace quillory::storage {

// The version of the newest compiled-in migration.
inline constexpr uint32_t kSchemaVersion = 2;

// Runs the pending migrations on `conn`, a connection the caller has just opened
// and owns alone. `path` is the file behind it (or ":memory:") and is used only
// for the copy "{path}.bak.{unix seconds}" made before any pending migration
// runs; the copy is a consistent snapshot keyed like the source. Scripts run
// without a transaction and are written to be re-run, so a runner stopped half
// way is completed by the next one. Error texts: "Failed to create
// schema_version: {}", "Failed to backup DB: {}", "Migration V001 failed: {}",
// "Failed to record migration V001: {}", or the library's text when the
// current version cannot be read.
[[nodiscard]] SqlResult<void> run_migrations(const Connection& conn, const std::string& path);

}  // namespace quillory::storage

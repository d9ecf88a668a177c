#include "storage/migration.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "storage/db_backup.h"
#include "storage/storage_error.h"

namespace quillory::storage {

namespace {

// The runner creates this table itself before reading the version; the first
// migration creates it too, so that its script alone describes the schema.
#define QUILLORY_SCHEMA_VERSION_TABLE             \
  "CREATE TABLE IF NOT EXISTS schema_version (\n" \
  "  version    INTEGER PRIMARY KEY,\n"           \
  "  applied_at TEXT NOT NULL DEFAULT (datetime('now'))\n);\n"

constexpr char kCreateSchemaVersion[] = QUILLORY_SCHEMA_VERSION_TABLE;

constexpr char kMigrationV1[] = R"sql(
CREATE TABLE IF NOT EXISTS files (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_id  INTEGER REFERENCES files(id) ON DELETE CASCADE,
  kind       TEXT NOT NULL CHECK(kind IN ('file', 'dir')),
  name       TEXT NOT NULL,
  mime_type  TEXT,
  size       INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  readonly   INTEGER NOT NULL DEFAULT 0,
  UNIQUE(parent_id, name)
);

-- UNIQUE(parent_id, name) never fires for NULL parents, so the root level needs
-- its own index.
CREATE UNIQUE INDEX IF NOT EXISTS idx_files_root_name ON files(name) WHERE parent_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_files_parent ON files(parent_id);
CREATE INDEX IF NOT EXISTS idx_files_name   ON files(name);

CREATE TABLE IF NOT EXISTS file_content (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  data    BLOB NOT NULL
);

CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5(name, body);

CREATE TRIGGER IF NOT EXISTS files_ai AFTER INSERT ON files BEGIN
  INSERT INTO files_fts(rowid, name, body) VALUES (new.id, new.name, '');
END;

CREATE TRIGGER IF NOT EXISTS files_ad AFTER DELETE ON files BEGIN
  DELETE FROM files_fts WHERE rowid = old.id;
END;

CREATE TRIGGER IF NOT EXISTS files_au AFTER UPDATE OF name ON files BEGIN
  DELETE FROM files_fts WHERE rowid = old.id;
  INSERT INTO files_fts(rowid, name, body) VALUES (new.id, new.name, '');
END;

CREATE TRIGGER IF NOT EXISTS content_ai AFTER INSERT ON file_content
WHEN (SELECT mime_type FROM files WHERE id = new.file_id) LIKE 'text/%' BEGIN
  DELETE FROM files_fts WHERE rowid = new.file_id;
  INSERT INTO files_fts(rowid, name, body)
  VALUES (new.file_id, (SELECT name FROM files WHERE id = new.file_id), CAST(new.data AS TEXT));
END;

CREATE TRIGGER IF NOT EXISTS content_au AFTER UPDATE ON file_content
WHEN (SELECT mime_type FROM files WHERE id = new.file_id) LIKE 'text/%' BEGIN
  DELETE FROM files_fts WHERE rowid = old.file_id;
  INSERT INTO files_fts(rowid, name, body)
  VALUES (new.file_id, (SELECT name FROM files WHERE id = new.file_id), CAST(new.data AS TEXT));
END;

CREATE TRIGGER IF NOT EXISTS content_ad AFTER DELETE ON file_content BEGIN
  DELETE FROM files_fts WHERE rowid = old.file_id;
END;

CREATE TRIGGER IF NOT EXISTS files_updated_at AFTER UPDATE ON files
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at BEGIN
  UPDATE files SET updated_at = datetime('now') WHERE id = NEW.id;
END;
)sql" QUILLORY_SCHEMA_VERSION_TABLE;

constexpr char kMigrationV2[] = R"sql(
CREATE TABLE IF NOT EXISTS item_metadata (
  id          INTEGER PRIMARY KEY AUTOINCREMENT,
  file_id     INTEGER UNIQUE,
  blob_hash   TEXT UNIQUE,
  file_path   TEXT UNIQUE,
  description TEXT,
  summary     TEXT,
  created_at  TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at  TEXT NOT NULL DEFAULT (datetime('now')),
  CHECK ((file_id IS NOT NULL) + (blob_hash IS NOT NULL) + (file_path IS NOT NULL) = 1)
);

CREATE TRIGGER IF NOT EXISTS item_metadata_updated_at AFTER UPDATE ON item_metadata
FOR EACH ROW WHEN NEW.updated_at = OLD.updated_at BEGIN
  UPDATE item_metadata SET updated_at = datetime('now') WHERE id = NEW.id;
END;
)sql";

struct Migration {
  uint32_t version;
  const char* script;
};

constexpr Migration kMigrations[] = {{1, kMigrationV1}, {2, kMigrationV2}};
#undef QUILLORY_SCHEMA_VERSION_TABLE

static_assert(kMigrations[std::size(kMigrations) - 1].version == kSchemaVersion);

SqlResult<uint32_t> current_version(const Connection& conn) {
  auto stmt = conn.prepare("SELECT COALESCE(MAX(version), 0) FROM schema_version");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return 0u;
  const int64_t version = stmt->column_int64(0);
  if (version < 0 || version > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(fmt::format("schema version {} is out of range", version));
  }
  return static_cast<uint32_t>(version);
}

bool names_file_on_disk(platform::Fs& fs, const std::string& path) {
  if (path.empty() || path == ":memory:") return false;
  return fs.stat(path).has_value();
}

SqlResult<bool> has_tables(const Connection& conn) {
  auto stmt = conn.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table'");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  return *row && stmt->column_int64(0) > 0;
}

// "{path}.bak.{unix seconds}", with "-{n}" added when that name is taken. Migrations
// of one file run one at a time (see run_migrations), so the name stays free.
std::string backup_name(platform::Fs& fs, const std::string& path) {
  const std::time_t now = std::time(nullptr);
  const std::string stem = fmt::format("{}.bak.{}", path, now > 0 ? now : 0);
  std::string name = stem;
  for (int n = 1; fs.exists(name); ++n) {
    name = fmt::format("{}-{}", stem, n);
  }
  return name;
}

// Copies the file as it was committed before this migration. The copy reads through
// a connection of its own: the migrating one holds the write lock, and SQLite copies
// nothing from a connection inside a write transaction.
SqlResult<void> back_up(platform::Fs& fs, const Connection& conn, const std::string& path) {
  auto source = open_connection(path, conn.key());
  if (!source) return std::unexpected(std::move(source.error()));
  return backup_database(fs, *source, backup_name(fs, path));
}

SqlResult<void> apply(const Connection& conn, uint32_t current) {
  for (const Migration& m : kMigrations) {
    if (m.version <= current) continue;
    auto ran = conn.exec(m.script);
    if (!ran)
      return std::unexpected(fmt::format("Migration V{:03} failed: {}", m.version, ran.error()));
    auto record = conn.prepare("INSERT OR IGNORE INTO schema_version(version) VALUES(?1)");
    SqlResult<void> recorded;
    if (record) {
      record->bind_int64(1, m.version);
      recorded = record->run();
    } else {
      recorded = std::unexpected(std::move(record.error()));
    }
    if (!recorded) {
      return std::unexpected(
          fmt::format("Failed to record migration V{:03}: {}", m.version, recorded.error()));
    }
  }
  return {};
}

// One object of a database's schema as sqlite_schema lists it, its statement with
// every run of white space as one space (absent for the library's own indexes).
struct SchemaObject {
  std::string type;
  std::string name;
  std::string table;
  std::optional<std::string> sql;
  auto operator<=>(const SchemaObject&) const = default;
};

std::string single_spaced(std::string_view sql) {
  std::string out;
  bool space = false;
  for (char c : sql) {
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

SqlResult<std::vector<SchemaObject>> schema_objects(const Connection& conn) {
  auto stmt = conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<SchemaObject> objects;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) break;
    SchemaObject o{stmt->column_text(0), stmt->column_text(1), stmt->column_text(2), {}};
    if (!stmt->column_is_null(3)) o.sql = single_spaced(stmt->column_text(3));
    objects.push_back(std::move(o));
  }
  std::sort(objects.begin(), objects.end());
  return objects;
}

// Every object the migrations make (with those the library makes for them: its
// indexes, the full-text index's tables), read once from a database built in memory.
const SqlResult<std::vector<SchemaObject>>& own_schema() {
  static const SqlResult<std::vector<SchemaObject>> schema =
      []() -> SqlResult<std::vector<SchemaObject>> {
    auto conn = open_connection(":memory:", nullptr);
    if (!conn) return std::unexpected(std::move(conn.error()));
    if (auto created = conn->exec(kCreateSchemaVersion); !created) {
      return std::unexpected(created.error());
    }
    if (auto applied = apply(*conn, 0); !applied) return std::unexpected(applied.error());
    return schema_objects(*conn);
  }();
  return schema;
}

// A trigger or view of someone else's would run its own SQL on the app's writes, and a
// table or index that differs from ours could hold one in a default or check: the
// schema may hold only objects the migrations make, exactly as they make them.
SqlResult<void> refuse_foreign_objects(const Connection& conn) {
  const auto& own = own_schema();
  if (!own) return std::unexpected("Failed to build the schema to compare with: " + own.error());
  auto objects = schema_objects(conn);
  if (!objects) return std::unexpected(std::move(objects.error()));
  constexpr size_t kNamed = 10;
  std::vector<std::string> foreign;
  size_t count = 0;
  for (const SchemaObject& o : *objects) {
    if (std::binary_search(own->begin(), own->end(), o)) continue;
    if (++count <= kNamed) foreign.push_back(fmt::format("{} '{}'", o.type, o.name));
  }
  if (count == 0) return {};
  std::string list;
  for (const std::string& f : foreign) list += (list.empty() ? "" : ", ") + f;
  if (count > kNamed) list += fmt::format(" and {} more", count - kNamed);
  return std::unexpected(
      fmt::format("the database's schema holds objects Quillory did not make: {}", list));
}

// The schema's text says what the objects are; their root pages say where their rows
// are. A root page that points elsewhere (into another object's pages, a page of
// another kind, past the end) makes writes to that object damage another, so the
// pages of every object are walked once, as SQLite's own quick check walks them,
// before anything is written.
SqlResult<void> refuse_damaged_pages(const Connection& conn) {
  auto stmt = conn.prepare("PRAGMA quick_check(1)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  std::string answer = "the check gave no answer";
  if (!row) {
    answer = std::move(row.error());
  } else if (*row) {
    answer = stmt->column_text(0);
  }
  if (answer == "ok") return {};
  return std::unexpected(fmt::format(
      "the database's pages do not hold what its schema names ({}): it is damaged or was "
      "changed by another program, and is left as it is",
      answer));
}

}  // namespace

SqlResult<void> run_migrations(platform::Fs& fs, const Connection& conn, const std::string& path) {
  // The write lock comes first: a second process opening the same file at the same
  // moment waits here, then reads the version this one recorded and has nothing to do.
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected("Failed to start the migration: " + tx.error());
  if (auto own = refuse_foreign_objects(conn); !own) return own;
  if (auto pages = refuse_damaged_pages(conn); !pages) return pages;
  auto had_tables = has_tables(conn);
  if (!had_tables) return std::unexpected(std::move(had_tables.error()));
  auto created = conn.exec(kCreateSchemaVersion);
  if (!created) {
    return std::unexpected("Failed to create schema_version: " + created.error());
  }
  auto current = current_version(conn);
  if (!current) return std::unexpected(std::move(current.error()));

  bool pending = false;
  for (const Migration& m : kMigrations) pending = pending || m.version > *current;
  // A new file holds nothing a backup could save.
  if (pending && *had_tables && names_file_on_disk(fs, path)) {
    auto copied = back_up(fs, conn, path);
    if (!copied) return std::unexpected("Failed to backup DB: " + copied.error());
  }
  if (pending) {
    auto applied = apply(conn, *current);
    if (!applied) return applied;
  }
  auto committed = tx->commit();
  if (!committed) return std::unexpected("Failed to commit the migration: " + committed.error());
  return {};
}

}  // namespace quillory::storage

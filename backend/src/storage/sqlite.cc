#include "storage/sqlite.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace quillory::storage {

namespace {

// Milliseconds a statement waits for another connection's lock before it fails
// with "database is locked".
constexpr int kBusyTimeoutMs = 5000;
constexpr char kCipher[] = "aes256cbc";

std::string last_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "out of memory"; }

// Whether the last connection to close folds the write-ahead log back and deletes
// it; true if the setting took.
bool set_checkpoint_on_close(sqlite3* db, bool on) {
  int no_checkpoint = -1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, &no_checkpoint);
  return no_checkpoint == (on ? 0 : 1);
}

// The file name SQLite is given for `path`: its folder with every link resolved and
// the file's own name as written. Opened with SQLITE_OPEN_NOFOLLOW, a link met on the
// way then (put there since) or as the file itself is refused, and never followed.
std::string resolved_file_name(const std::string& path) {
  if (path.empty() || path == ":memory:") return path;
  const std::filesystem::path written(path);
  std::filesystem::path folder = written.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(folder, ec);
  // A folder that cannot be resolved fails the open with the library's own text.
  if (ec) return path;
  return (real / written.filename()).string();
}

// The defences SQLite recommends for a database file that comes from elsewhere: no
// SQL can deliberately corrupt the file, functions with side effects never run from
// the schema (a trigger or view of someone else's), views are off (the schema has
// none) and damaged pages are found before they are used.
SqlResult<void> harden(sqlite3* db) {
  int defensive = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
  int trusted = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &trusted);
  int views = 1;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &views);
  if (defensive != 1 || trusted != 0 || views != 0) {
    return std::unexpected(std::string("the database defences cannot be turned on"));
  }
  if (sqlite3_exec(db, "PRAGMA cell_size_check = ON", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(db));
  }
  return {};
}

}  // namespace

DatabaseKey::~DatabaseKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = other.db_;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::bind_int64(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void Statement::bind_text(int index, std::string_view value) {
  sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bind_blob(int index, std::span<const uint8_t> value) {
  // A null pointer would bind NULL, not an empty blob.
  static const uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT);
}

void Statement::bind_null(int index) { sqlite3_bind_null(stmt_, index); }

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(last_error(db_));
}

SqlResult<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return text ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::vector<uint8_t> Statement::column_blob(int column) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

SqlResult<BlobValue> BlobValue::open(const Connection& conn, const char* table, const char* column,
                                     int64_t rowid, bool write) {
  sqlite3_blob* blob = nullptr;
  if (sqlite3_blob_open(conn.raw(), "main", table, column, rowid, write ? 1 : 0, &blob) !=
      SQLITE_OK) {
    sqlite3_blob_close(blob);
    return std::unexpected(last_error(conn.raw()));
  }
  return BlobValue(blob, conn.raw());
}

BlobValue::BlobValue(BlobValue&& other) noexcept
    : blob_(std::exchange(other.blob_, nullptr)), db_(other.db_) {}

BlobValue::~BlobValue() { sqlite3_blob_close(blob_); }

uint64_t BlobValue::size() const {
  return static_cast<uint64_t>(std::max(sqlite3_blob_bytes(blob_), 0));
}

SqlResult<void> BlobValue::read(uint64_t offset, std::span<uint8_t> out) const {
  if (out.empty()) return {};
  if (sqlite3_blob_read(blob_, out.data(), static_cast<int>(out.size()),
                        static_cast<int>(offset)) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

SqlResult<void> BlobValue::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  if (sqlite3_blob_write(blob_, bytes.data(), static_cast<int>(bytes.size()),
                         static_cast<int>(offset)) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), key_(std::move(other.key_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

// close_v2 defers the close until the last statement is finalised, so a
// statement outliving its connection cannot leave a dangling handle.
Connection::~Connection() { sqlite3_close_v2(db_); }

SqlResult<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return Statement(stmt, db_);
}

SqlResult<void> Connection::exec(const char* sql) const {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(last_error(db_));
  }
  return {};
}

SqlResult<void> Connection::exec_on_own_shadow_tables(const char* sql) const {
  int defensive = 1;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 0, &defensive);
  auto ran = exec(sql);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive);
  if (ran && defensive != 1) {
    return std::unexpected(std::string("the database defences cannot be turned back on"));
  }
  return ran;
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

SqlResult<Connection> open_connection(const std::string& path,
                                      std::shared_ptr<const DatabaseKey> key, bool* wrong_key) {
  if (wrong_key != nullptr) *wrong_key = false;
  // URI file names are compiled in; a relative path that happens to start with
  // "file:" must still name a plain file.
  const std::string file = resolved_file_name(path.starts_with("file:") ? "./" + path : path);
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  Connection conn(raw, key);
  if (rc != SQLITE_OK) {
    if (raw != nullptr && sqlite3_extended_errcode(raw) == SQLITE_CANTOPEN_SYMLINK) {
      return std::unexpected(
          fmt::format("{} is a symbolic link, which is never opened as a database", path));
    }
    return std::unexpected(last_error(raw));
  }
  if (auto hardened = harden(raw); !hardened) return std::unexpected(std::move(hardened.error()));
  // Until the key has proved right, closing must not checkpoint: a wrong key would
  // fold a crashed session's write-ahead log into the file through that key and
  // then delete the log, the only copy of the last commits.
  if (!set_checkpoint_on_close(raw, false)) {
    return std::unexpected(std::string("the checkpoint on close cannot be turned off"));
  }

  if (key) {
    // The library's default cipher is chacha20: the cipher must be chosen on each
    // connection before the key, or the file would be written in another format.
    const int cipher = sqlite3mc_cipher_index(kCipher);
    if (cipher <= 0 || sqlite3mc_config(raw, "default:cipher", cipher) != cipher) {
      return std::unexpected(std::string("cipher aes256cbc is not available"));
    }
    const std::string_view bytes = key->bytes();
    if (sqlite3_key_v2(raw, "main", bytes.data(), static_cast<int>(bytes.size())) != SQLITE_OK) {
      return std::unexpected(last_error(raw));
    }
  }
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);

  // The schema's cascades need foreign keys; its update-time triggers must not
  // fire themselves again.
  int foreign_keys = 0;
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &foreign_keys);
  if (foreign_keys != 1) return std::unexpected(std::string("foreign keys cannot be enabled"));
  auto pragma = conn.exec("PRAGMA recursive_triggers = OFF");
  if (!pragma) return std::unexpected(std::move(pragma.error()));

  // Setting the key reads nothing, so a wrong one would only show on some later
  // statement. Reading the schema here makes it fail now ("file is not a
  // database") and keeps a health check from passing on a wrong passphrase.
  const auto failed = [&](std::string text) {
    if (wrong_key != nullptr) *wrong_key = sqlite3_errcode(raw) == SQLITE_NOTADB;
    return std::unexpected(std::move(text));
  };
  auto probe = conn.prepare("SELECT count(*) FROM sqlite_schema");
  if (!probe) return failed(std::move(probe.error()));
  auto ran = probe->run();
  if (!ran) return failed(std::move(ran.error()));
  (void)set_checkpoint_on_close(raw, true);
  return conn;
}

SqlResult<Transaction> Transaction::begin(const Connection& conn) {
  // Inside a transaction that is already open (an archive import's) a savepoint
  // gives the same all-or-nothing for this piece without ending the outer one.
  const bool nested = conn.in_transaction();
  auto began = conn.exec(nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE");
  if (!began) return std::unexpected(std::move(began.error()));
  return Transaction(&conn, nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), nested_(other.nested_) {}

Transaction::~Transaction() {
  // Some failures (a full disk, an interrupt) end the transaction themselves;
  // ROLLBACK then has nothing to do and would only report an error.
  if (!conn_ || !conn_->in_transaction()) return;
  if (nested_) {
    (void)conn_->exec("ROLLBACK TO nested; RELEASE nested");
  } else {
    (void)conn_->exec("ROLLBACK");
  }
}

SqlResult<void> Transaction::commit() {
  auto done = conn_->exec(nested_ ? "RELEASE nested" : "COMMIT");
  if (!done) return done;
  conn_ = nullptr;
  return {};
}

}  // namespace quillory::storage

// A thin owning wrapper over the SQLite C API: one connection, its prepared
// statements and a transaction guard. Failures are the SQLite layer's own
// message text, so callers can pass them on unchanged or wrap them.
//
// The header keeps sqlite3.h out of its users; only the .cc files of this
// folder talk to the library directly.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace quillory::storage {

class DatabaseKey;

template <class T>
using SqlResult = std::expected<T, std::string>;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as "?1" in the statement text.
  void bind_int64(int index, int64_t value);
  void bind_text(int index, std::string_view value);
  void bind_blob(int index, std::span<const uint8_t> value);
  void bind_null(int index);

  // True while a row is available, false once the statement is done.
  [[nodiscard]] SqlResult<bool> step();
  // Runs the statement to its end, discarding rows.
  [[nodiscard]] SqlResult<void> run();
  // Ready to run again with new bindings.
  void reset();

  int64_t column_int64(int column) const;
  std::string column_text(int column) const;
  std::vector<uint8_t> column_blob(int column) const;
  bool column_is_null(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// One open SQLite connection. Not shareable between threads without a lock of
// the owner's: the library serialises calls, but a statement's steps and the
// connection's error text would interleave.
class Connection {
 public:
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] SqlResult<Statement> prepare(std::string_view sql) const;
  // Runs every statement of `sql` in turn (fixed text only, never user input).
  [[nodiscard]] SqlResult<void> exec(const char* sql) const;
  // As exec, with writes to the shadow tables of virtual tables allowed for these
  // statements alone: only for a file this connection is building itself.
  [[nodiscard]] SqlResult<void> exec_on_own_shadow_tables(const char* sql) const;

  int64_t last_insert_rowid() const;
  int64_t changes() const;
  bool in_transaction() const;

  // The key this connection was opened with, for a copy that must be keyed the
  // same way (null for a plain database).
  const std::shared_ptr<const DatabaseKey>& key() const { return key_; }

  sqlite3* raw() const { return db_; }

 private:
  friend SqlResult<Connection> open_connection(const std::string& path,
                                               std::shared_ptr<const DatabaseKey> key,
                                               bool* wrong_key);
  Connection(sqlite3* db, std::shared_ptr<const DatabaseKey> key) : db_(db), key_(std::move(key)) {}

  sqlite3* db_ = nullptr;
  std::shared_ptr<const DatabaseKey> key_;
};

// One value of a row opened for reading or writing in pieces (SQLite's incremental
// I/O): a value of any size is reached a piece at a time, never loaded whole. Writes
// change the value in place, at its size, and fire no trigger.
class BlobValue {
 public:
  // The value in `column` of the row `rowid` of the main database's `table` (fixed
  // names only); `write` opens it for writing too.
  [[nodiscard]] static SqlResult<BlobValue> open(const Connection& conn, const char* table,
                                                 const char* column, int64_t rowid, bool write);
  BlobValue(BlobValue&& other) noexcept;
  BlobValue& operator=(BlobValue&&) = delete;
  BlobValue(const BlobValue&) = delete;
  BlobValue& operator=(const BlobValue&) = delete;
  ~BlobValue();

  uint64_t size() const;
  // Fills `out` from `offset` on. REQUIRES: offset + out.size() <= size().
  [[nodiscard]] SqlResult<void> read(uint64_t offset, std::span<uint8_t> out) const;
  // REQUIRES: offset + bytes.size() <= size().
  [[nodiscard]] SqlResult<void> write(uint64_t offset, std::span<const uint8_t> bytes);

 private:
  BlobValue(sqlite3_blob* blob, sqlite3* db) : blob_(blob), db_(db) {}

  sqlite3_blob* blob_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Raw key bytes of an encrypted database, wiped from memory when released.
class DatabaseKey {
 public:
  explicit DatabaseKey(std::string_view bytes) : bytes_(bytes) {}
  DatabaseKey(const DatabaseKey&) = delete;
  DatabaseKey& operator=(const DatabaseKey&) = delete;
  ~DatabaseKey();

  std::string_view bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Opens (creating when missing) the database file at `path`. With a key, the
// cipher "aes256cbc" is selected and the key applied through the key API, then
// the key is checked by reading the schema, so a wrong key fails here with the
// library's "file is not a database". Every connection gets foreign keys on,
// recursive triggers off, a 5 s busy timeout and SQLite's defences for files from
// elsewhere (defensive mode, an untrusted schema, no views, cell size checks). A
// symbolic link as the file (or in its folder's path once that was resolved) is
// refused, naming `path`. `wrong_key`, when given, is set
// to whether the failure was that one: a file the key (or no key) does not open.
[[nodiscard]] SqlResult<Connection> open_connection(const std::string& path,
                                                    std::shared_ptr<const DatabaseKey> key,
                                                    bool* wrong_key = nullptr);

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit()
// succeeded. Taking the write lock at once keeps a later write in the same
// transaction from failing with SQLITE_BUSY half way. Begun while the connection
// is inside a transaction already, it is a savepoint of that one: commit releases
// it into the outer transaction and destruction undoes only its own statements.
class Transaction {
 public:
  [[nodiscard]] static SqlResult<Transaction> begin(const Connection& conn);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] SqlResult<void> commit();

 private:
  Transaction(const Connection* conn, bool nested) : conn_(conn), nested_(nested) {}
  const Connection* conn_;
  bool nested_;
};

}  // namespace quillory::storage

// Opening the SQLite databases of a vault: the database vault's file and the
// folder vault's item-metadata file, with or without a passphrase.
//
// The passphrase is the key of the page-encryption layer byte for byte, with
// the cipher "aes256cbc"; it never appears in SQL text. Files written with one
// cipher and key open only with the same pair, so both are part of the file
// format.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "storage/sqlite.h"

namespace quillory::storage {

// A database file together with the key it is opened with. Holds no open file:
// each connect() makes an independent connection.
class Database {
 public:
  const std::string& path() const { return path_; }
  bool encrypted() const { return key_ != nullptr; }

  // A new connection (the file is created when missing). A wrong key fails
  // here with the library's text, and sets `wrong_key` when one is given.
  [[nodiscard]] SqlResult<Connection> connect(bool* wrong_key = nullptr) const;

 private:
  friend SqlResult<Database> open_libsql_database(std::string path,
                                                  std::optional<std::string> passphrase);
  Database(std::string path, std::shared_ptr<const DatabaseKey> key)
      : path_(std::move(path)), key_(std::move(key)) {}

  std::string path_;
  std::shared_ptr<const DatabaseKey> key_;
};

// Checks the path (valid UTF-8) and the passphrase (present passphrases must not
// be empty: an empty key would silently write a plain file). Failure texts:
// "Failed to open DB: {}" without a passphrase, "Failed to open encrypted DB: {}"
// with one.
[[nodiscard]] SqlResult<Database> open_libsql_database(std::string path,
                                                       std::optional<std::string> passphrase);

// Whether the file opens and answers a query with this passphrase; afterwards
// the write-ahead log is folded back into the file when nothing blocks it.
// Creates an empty database where no file exists: callers that must not create
// one check first.
[[nodiscard]] SqlResult<void> db_health_check(std::string path,
                                              std::optional<std::string> passphrase);

}  // namespace quillory::storage

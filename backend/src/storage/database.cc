#include "storage/database.h"

#include <sodium.h>

#include <string_view>

#include "platform/utf8.h"

namespace quillory::storage {

SqlResult<Connection> Database::connect(bool* wrong_key) const {
  return open_connection(path_, key_, wrong_key);
}

SqlResult<Database> open_libsql_database(std::string path, std::optional<std::string> passphrase) {
  const bool keyed = passphrase.has_value();
  const auto fail = [keyed](std::string_view reason) {
    return std::unexpected(
        std::string(keyed ? "Failed to open encrypted DB: " : "Failed to open DB: ") +
        std::string(reason));
  };
  std::shared_ptr<const DatabaseKey> key;
  if (keyed) {
    key = std::make_shared<const DatabaseKey>(*passphrase);
    sodium_memzero(passphrase->data(), passphrase->size());
  }
  // SQLite takes file names as UTF-8; anything else would name another file.
  if (!platform::is_valid_utf8(path)) return fail("the database path is not valid UTF-8");
  if (path.find('\0') != std::string::npos) return fail("the database path holds a NUL character");
  // The encryption layer treats a zero-length key as no key and would write a
  // plain file that the user believes is protected.
  if (keyed && key->bytes().empty()) return fail("the passphrase is empty");
  return Database(std::move(path), std::move(key));
}

SqlResult<void> db_health_check(std::string path, std::optional<std::string> passphrase) {
  auto db = open_libsql_database(std::move(path), std::move(passphrase));
  if (!db) return std::unexpected(std::move(db.error()));
  auto conn = db->connect();
  if (!conn) return std::unexpected(std::move(conn.error()));
  {
    auto probe = conn->prepare("SELECT 1");
    if (!probe) return std::unexpected(std::move(probe.error()));
    // The row is not wanted; the statement ends with this block, so no read
    // transaction stays open to block the checkpoint.
    auto row = probe->step();
    if (!row) return std::unexpected(std::move(row.error()));
  }
  // Only a courtesy to the live database: a busy checkpoint changes nothing here.
  (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return {};
}

}  // namespace quillory::storage

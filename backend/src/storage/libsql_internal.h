// Pieces shared by the source files of LibsqlProvider: the connection bridge
// and the row lookups of the folder tree. Not for use outside this backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/runtime.h"
#include "storage/libsql_provider.h"

namespace quillory::storage::libsql {

inline constexpr char kPoisoned[] = "poisoned lock: another task failed inside";

using Parent = std::optional<int64_t>;  // absent: the vault root

struct Row {
  int64_t id = 0;
  bool is_dir = false;
  Parent parent;
};

// The child called `name` of `parent`, or absent.
[[nodiscard]] SqlResult<std::optional<Row>> find_child(const Connection& conn, Parent parent,
                                                       std::string_view name);

// The row at the end of `parts` (the names from the root down), or absent; the
// root itself has no row.
[[nodiscard]] SqlResult<std::optional<Row>> resolve(const Connection& conn,
                                                    const std::vector<std::string>& parts);

// Runs every statement of `sql` with `id` bound to ?1.
[[nodiscard]] SqlResult<void> run_with_id(const Connection& conn, std::string_view sql, int64_t id);

// Creates every missing folder of `parts` below the root and answers the last
// one ("Invalid path" under `caller_path` when a file is on the way).
[[nodiscard]] StorageResult<Parent> ensure_dirs(const Connection& conn,
                                                std::span<const std::string> parts,
                                                std::string_view caller_path);

// The row at `parts`; "Not found" under `caller_path` when there is none.
[[nodiscard]] StorageResult<Row> resolve_existing(const Connection& conn,
                                                  const std::vector<std::string>& parts,
                                                  std::string_view caller_path);

// Where a file called `name` goes below the folders `parent_parts` (created
// when missing): the parent, and the id of the file when it exists already. A
// folder of that name is refused.
struct FileSlot {
  Parent parent;
  std::optional<int64_t> id;
};
[[nodiscard]] StorageResult<FileSlot> file_slot(const Connection& conn,
                                                std::span<const std::string> parent_parts,
                                                std::string_view name,
                                                std::string_view caller_path);

// Inserts a folder row and answers its id.
[[nodiscard]] StorageResult<int64_t> insert_dir(const Connection& conn, Parent parent,
                                                std::string_view name);

// Inserts a file row without content and answers its id.
[[nodiscard]] StorageResult<int64_t> insert_file(const Connection& conn, Parent parent,
                                                 std::string_view name, std::string_view mime,
                                                 int64_t size);

struct ScoreContext;

// A folder's vault path, as stored and as the search's scorer compares it.
struct FolderPath {
  std::string text;
  std::string lower;
};

// What the search keeps with the connection: defining a function expires every
// statement of the connection, so the scoring function is defined once, with this
// as its data, and reads the search under way from `current` (the connection
// mutex keeps searches one at a time). The folder paths found stay known while
// the database is unchanged, so searches typed one after another look each
// folder up once.
struct SearchCache {
  Statement match;
  Statement folder_lookup;
  Statement data_version;
  ScoreContext* current = nullptr;
  std::unordered_map<int64_t, FolderPath> folders;  // by row id
  // What the folders were found under: the file's version as other connections
  // change it, and this connection's count of changed rows.
  int64_t seen_version = -1;
  int64_t seen_changes = -1;
};

inline StorageError database_error(std::string text) {
  return StorageError::database(std::move(text));
}

}  // namespace quillory::storage::libsql

namespace quillory::storage {

template <class T, class Body>
StorageResult<T> LibsqlProvider::run_locked(bool writes, Body&& body) const {
  std::optional<StorageResult<T>> result;
  const auto run = [&] {
    std::unique_lock lock(mutex_);
    if (writes) {
      bulk_ended_.wait(lock, [&] {
        return !bulk_thread_ || *bulk_thread_ == std::this_thread::get_id() || poisoned_;
      });
    }
    if (poisoned_) {
      result.emplace(std::unexpected(StorageError::message(libsql::kPoisoned)));
      return;
    }
    try {
      result.emplace(body(conn_));
    } catch (...) {
      poisoned_ = true;
      bulk_ended_.notify_all();
      throw;
    }
  };
  // On a runtime worker the wait must not hold up the runtime's other tasks.
  if (platform::on_runtime_thread()) {
    platform::block_in_place(run);
  } else {
    run();
  }
  return std::move(*result);
}

template <class T, class Body>
StorageResult<T> LibsqlProvider::with_connection(Body&& body) const {
  return run_locked<T>(false, std::forward<Body>(body));
}

template <class T, class Body>
StorageResult<T> LibsqlProvider::with_writer(Body&& body) const {
  return run_locked<T>(true, std::forward<Body>(body));
}

}  // namespace quillory::storage

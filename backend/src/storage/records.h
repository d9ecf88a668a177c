// The records that storage operations hand back, their JSON forms, and the helpers
// both storage backends share: content types from extensions and search scoring.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_reader.h"
#include "ipc/value_writer.h"

namespace quillory::storage {

// A point in time as seconds and nanoseconds since the Unix epoch. `secs` may be
// negative for a time before 1970; such a time is written as 0 (see to_json).
struct FileTime {
  int64_t secs = 0;
  uint32_t nanos = 0;  // below 1'000'000'000
};

struct FileEntry {
  std::string file_path;  // "/" separated
  std::string file_name;  // final name; empty when the path has none
  std::string file_text;  // a file's UTF-8 text where the backend fills it, else empty
  FileTime created;
  FileTime last_modified;
  FileTime last_accessed;
  uint64_t size = 0;
  bool readonly = false;
  bool is_dir = false;
  bool is_file = false;
};

// A folder listing or search answer; its JSON `number_of_files` is always files.size().
struct DirListing {
  std::vector<FileEntry> files;
};

struct StorageInfo {
  std::string name;  // "filesystem" or "libsql"
  bool supports_encryption = false;
  bool supports_sync = false;
  bool supports_search_index = false;
  std::string location;  // the vault root
};

struct FileItemMetadata {
  std::optional<std::string> description;
  std::optional<std::string> summary;
  std::optional<std::string> created_at;  // SQLite datetime('now') texts
  std::optional<std::string> updated_at;
};

// A stored blob read back.
struct Blob {
  std::vector<uint8_t> bytes;
  std::string content_type;
};

void to_json(ipc::OrderedJson& out, const FileTime& t);
void to_json(ipc::OrderedJson& out, const FileEntry& e);
void to_json(ipc::OrderedJson& out, const DirListing& l);
void to_json(ipc::OrderedJson& out, const StorageInfo& i);
void to_json(ipc::OrderedJson& out, const FileItemMetadata& m);

// Reads the object form; each key may be a string, null or absent.
// The record's fields, for readers of other forms (the legacy metadata file's text).
const ipc::RecordLayout<FileItemMetadata>& file_item_metadata_layout();
[[nodiscard]] ipc::Read<FileItemMetadata> read_file_item_metadata(const ipc::Json& value);

// Content type from the text after the last "." of the whole path, ASCII
// lower-cased; "application/octet-stream" when unknown or without ".".
std::string_view mime_type_for_path(std::string_view path);

// Relevance of one hit. Per term: 10 when `name` contains it, else 5 when `path`
// does, else 1 when `text` does; plus 50 when the name without its last extension,
// or the whole name, equals the terms joined by one blank. Comparison is exact on bytes: the caller
// lower-cases what it wants compared case-insensitively.
uint32_t score_search_hit(std::span<const std::string> terms, std::string_view name,
                          std::string_view path, std::string_view text);

struct SearchHit {
  uint32_t score = 0;
  FileEntry entry;
};

// The most hits a search answers.
inline constexpr size_t kMaxSearchHits = 30;

// Stable sort by score, highest first (ties keep discovery order), cut to 30.
DirListing rank_search_hits(std::vector<SearchHit> hits);

}  // namespace quillory::storage

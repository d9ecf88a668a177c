/*
 * Turns storage records into JSON, reads file metadata back through a table of its fields, maps
 * file extensions to content types, and scores and orders search hits. Each writer first replaces
 * its output with a fresh object, so nothing already in it survives. The two search helpers meet
 * in the score: one computes it from plain text views, the other sorts by it and keeps the best
 * entries. The only state kept between calls is the constant field table.
 */
#include "storage/records.h"

#include <algorithm>

#include "platform/text.h"

namespace quillory::storage {

void to_json(ipc::OrderedJson& out, const FileTime& t) {
  // A time before the epoch is written as the epoch itself rather than failing the
  // whole answer (a single odd file must not hide a folder listing).
  const bool before_epoch = t.secs < 0;
  out = ipc::OrderedJson::object();
  // The test on the sign must come before the cast: -1 converted to uint64_t would become
  // 18446744073709551615. The nanoseconds are dropped with the seconds, so -1 s and 500 ns gives 0
  // and 0, not 500 ns after the epoch.
  out["secs_since_epoch"] = before_epoch ? uint64_t{0} : static_cast<uint64_t>(t.secs);
  out["nanos_since_epoch"] = before_epoch ? uint32_t{0} : t.nanos;
}

void to_json(ipc::OrderedJson& out, const FileEntry& e) {
  out = ipc::OrderedJson::object();
  out["file_path"] = e.file_path;
  out["file_name"] = e.file_name;
  out["file_text"] = e.file_text;
  out["created"] = e.created;
  out["last_modified"] = e.last_modified;
  out["last_accessed"] = e.last_accessed;
  out["size"] = e.size;
  out["readonly"] = e.readonly;
  out["is_dir"] = e.is_dir;
  out["is_file"] = e.is_file;
}

void to_json(ipc::OrderedJson& out, const DirListing& l) {
  out = ipc::OrderedJson::object();
  out["number_of_files"] = static_cast<uint64_t>(l.files.size());
  out["files"] = l.files;
}

void to_json(ipc::OrderedJson& out, const StorageInfo& i) {
  out = ipc::OrderedJson::object();
  out["name"] = i.name;
  out["supports_encryption"] = i.supports_encryption;
  out["supports_sync"] = i.supports_sync;
  out["supports_search_index"] = i.supports_search_index;
  out["location"] = i.location;
}

void to_json(ipc::OrderedJson& out, const FileItemMetadata& m) {
  out = ipc::OrderedJson::object();
  out["description"] = ipc::opt_json(m.description);
  out["summary"] = ipc::opt_json(m.summary);
  out["created_at"] = ipc::opt_json(m.created_at);
  out["updated_at"] = ipc::opt_json(m.updated_at);
}

const ipc::RecordLayout<FileItemMetadata>& file_item_metadata_layout() {
  using ipc::Presence;
  // Built on the first call, which the language makes safe between threads, and kept until the
  // process ends, so the returned reference stays valid for callers that hold on to it.
  static const ipc::RecordLayout<FileItemMetadata> layout{
      "FileItemMetadata",
      {
          ipc::field("description", &FileItemMetadata::description, ipc::read_opt_string,
                     Presence::kOptional),
          ipc::field("summary", &FileItemMetadata::summary, ipc::read_opt_string,
                     Presence::kOptional),
          ipc::field("created_at", &FileItemMetadata::created_at, ipc::read_opt_string,
                     Presence::kOptional),
          ipc::field("updated_at", &FileItemMetadata::updated_at, ipc::read_opt_string,
                     Presence::kOptional),
      }};
  return layout;
}

ipc::Read<FileItemMetadata> read_file_item_metadata(const ipc::Json& value) {
  return ipc::read_record(value, file_item_metadata_layout());
}

std::string_view mime_type_for_path(std::string_view path) {
  // The search does not stop at a slash: "a.b/readme" yields the extension "b/readme", which
  // matches nothing and falls through to the default, while "notes/.md" yields "md" and counts as
  // text.
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = platform::lower_ascii(path.substr(dot + 1));
  if (ext == "md" || ext == "txt" || ext == "markdown") return "text/plain";
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "bmp") return "image/bmp";
  if (ext == "webp") return "image/webp";
  if (ext == "json") return "application/json";
  return "application/octet-stream";
}

namespace {

// Whether `text` is the terms joined by single blanks, without building that text.
bool equals_joined(std::string_view text, std::span<const std::string> terms) {
  // Without this, no terms would equal an empty text, and a name such as ".md", whose stem is
  // empty, would earn the exact-name bonus.
  if (terms.empty()) return false;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) {
      if (!text.starts_with(' ')) return false;
      text.remove_prefix(1);
    }
    // Consumes the text from the front: for "my note" and the terms "my" and "note", it drops
    // "my", then the blank, then "note", and the empty rest means a match. "my notes" leaves "s"
    // and fails.
    if (!text.starts_with(terms[i])) return false;
    text.remove_prefix(terms[i].size());
  }
  return text.empty();
}

}  // namespace

uint32_t score_search_hit(std::span<const std::string> terms, std::string_view name,
                          std::string_view path, std::string_view text) {
  uint32_t score = 0;
  for (const std::string& term : terms) {
    // A term counts once, at the best place it is found. For the terms "my" and "note", the name
    // "my note.md" scores 10 + 10, and the stem match below adds 50, giving 70.
    if (name.find(term) != std::string_view::npos) {
      score += 10;
    } else if (path.find(term) != std::string_view::npos) {
      score += 5;
    } else if (text.find(term) != std::string_view::npos) {
      score += 1;
    }
  }
  // The name asked for: without its extension, or whole, as someone types it who
  // gives the extension too ("t.md" for "T.md", not for "Draft.md").
  const size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  if (equals_joined(stem, terms) || (stem != name && equals_joined(name, terms))) score += 50;
  return score;
}

DirListing rank_search_hits(std::vector<SearchHit> hits) {
  // The strict comparison leaves equal scores unordered, which is what lets the stable sort keep
  // them as they came.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  DirListing out;
  const size_t n = std::min(hits.size(), kMaxSearchHits);
  out.files.reserve(n);
  // Entries are moved out only after sorting, since the comparison needs whole hits; the vector is
  // this function's own, so emptying its entries is harmless.
  for (size_t i = 0; i < n; ++i) out.files.push_back(std::move(hits[i].entry));
  return out;
}

}  // namespace quillory::storage

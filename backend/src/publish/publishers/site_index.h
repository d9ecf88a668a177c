// The site index: "index-data.json" in the destination's hidden folder ".quillory",
// one entry per note published there, newest first. A site has no database; the index,
// feed, sitemap and tag pages are rebuilt from this file (and the vault's manifests)
// after every publish. Beside it, "last-publish.json" records the last collection or
// unpublish run.
//
// A run loads the index once, changes it in memory and saves it once. Only a missing
// file reads as empty: any other read error fails the load, and text that does not
// parse is copied aside (byte for byte) before the save replaces it.
//
// Thread rule: plain values; the functions touch only the files named here, and the
// caller keeps other runs on the same destination out (see site_lock.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc/value_reader.h"
#include "platform/fs.h"
#include "publish/error.h"
#include "publish/site_folder.h"

namespace quillory::publish {

struct IndexEntry {
  std::string slug;
  std::string title;
  std::string date_iso;
  std::string excerpt;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  bool operator==(const IndexEntry&) const = default;
};

// The moment a date text names, in Unix seconds, for ordering: a whole decimal number
// of seconds (optional sign), or a calendar date "YYYY-MM-DD" with an optional time
// "THH:MM[:SS]" (or a space in place of the "T") read as UTC; none for other texts.
std::optional<int64_t> date_sort_key(std::string_view date);

// The positions of `count` items newest first by their date texts: texts that name a
// moment by that moment, after them the others by their bytes, descending. Stable, so
// items of equal date keep their order.
// `date_of(i)` answers the date text of item i (a reference or a value).
template <class DateOf>
std::vector<size_t> newest_first_order(size_t count, const DateOf& date_of) {
  struct Keyed {
    std::optional<int64_t> key;
    size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(count);
  for (size_t i = 0; i < count; ++i) keyed.push_back({date_sort_key(date_of(i)), i});
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key && b.key) return *a.key > *b.key;
    if (a.key || b.key) return a.key.has_value();
    return std::string_view(date_of(a.index)) > std::string_view(date_of(b.index));
  });
  std::vector<size_t> order;
  order.reserve(count);
  for (const Keyed& k : keyed) order.push_back(k.index);
  return order;
}
// Sorts the entries in that order.
void sort_newest_first(std::vector<IndexEntry>& entries);

// The reader of the file's text: an array of entries, each an object (unknown keys
// skipped, a key given twice refused) or an array of three to six values.
[[nodiscard]] ipc::Read<std::vector<IndexEntry>> index_entries_from_json(std::string_view text);
// The pretty form: two-space indentation, every key in field order, author as null
// when absent, no final line break.
[[nodiscard]] Expected<std::string> index_entries_to_json(std::span<const IndexEntry> entries);

class SiteIndex {
 public:
  // Reads the destination's index. Fails with Io when the file exists but cannot be
  // read; a text that does not parse gives an empty index that remembers it.
  [[nodiscard]] static Expected<SiteIndex> load(const SiteFolder& site);

  // Newest first.
  std::span<const IndexEntry> entries();
  // Replaces the entry of the same slug where it stands, or appends it.
  void upsert(IndexEntry entry);
  // Drops the entry of `slug`; false when there was none.
  bool remove(std::string_view slug);

  // Sets a damaged file aside (as "index-data-corrupt-{secs}.json" beside it) and
  // then writes the entries in place of the file. A failed copy writes nothing.
  [[nodiscard]] Expected<void> save(const SiteFolder& site);

 private:
  std::vector<IndexEntry> entries_;
  std::unordered_map<std::string, size_t> position_;  // slug -> index in entries_
  bool sorted_ = true;
  std::optional<std::string> damaged_text_;  // what the file held when it did not parse
};

// Writes "last-publish.json": the clock, the publisher id, the count and the slugs
// of a run, compact on one line.
[[nodiscard]] Expected<void> write_last_publish_record(const SiteFolder& site,
                                                       std::span<const std::string> slugs);

// The index file in the destination's hidden folder.
std::string index_data_path(std::string_view dest);

}  // namespace quillory::publish

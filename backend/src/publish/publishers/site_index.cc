/*
 * Holds the list of published notes behind the site pages and turns it to and from JSON. SiteIndex
 * keeps the entries in a vector with a map from slug to position; changes only mark the order as
 * stale, and entries() sorts when someone asks. Dates of several forms are reduced to one number
 * for sorting. An index file that cannot be parsed does not stop a run: its text is held in memory
 * and copied aside before save() replaces the file.
 */
#include "publish/publishers/site_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "ipc/record_text.h"
#include "ipc/value_reader.h"
#include "ipc/value_writer.h"
#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/records.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kIndexFile = "index-data.json";
constexpr std::string_view kLastPublishFile = "last-publish.json";

const ipc::RecordLayout<IndexEntry>& index_entry_layout() {
  static const ipc::RecordLayout<IndexEntry> layout{
      "IndexEntry",
      {
          ipc::field("slug", &IndexEntry::slug, ipc::read_string),
          ipc::field("title", &IndexEntry::title, ipc::read_string),
          ipc::field("date_iso", &IndexEntry::date_iso, ipc::read_string),
          ipc::field("excerpt", &IndexEntry::excerpt, ipc::read_string, ipc::Presence::kDefault),
          ipc::field("tags", &IndexEntry::tags, ipc::read_string_list, ipc::Presence::kDefault),
          ipc::field("author", &IndexEntry::author, ipc::read_opt_string, ipc::Presence::kDefault),
      },
  };
  return layout;
}

// Days from 1970-01-01 to the proleptic Gregorian date (the inverse of
// civil_from_days), for years that fit a date text of four digits.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that a leap day falls at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted first. January of year 0 becomes
  // year -1, which lands in era -1 with yoe 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // For 1970-01-01 the year is 1969, era 4, yoe 369 and doy 306; doe is then 135080, and 584388 +
  // 135080 - 719468 gives 0.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The number made of exactly `count` digits at `pos`, or none.
std::optional<unsigned> digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `m` must be 1 to 12; calendar_key tests the month before it calls this.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::optional<int64_t> calendar_key(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  // The separators are read only once all three numbers were found, which proves that the text has
  // at least ten characters.
  if (!year || !month || !day || text[4] != '-' || text[7] != '-') return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) {
    return std::nullopt;
  }
  int64_t secs = days_from_civil(*year, *month, *day) * 86400;
  // The time is optional, and a malformed one leaves the start of the day. "1970-01-02T01:30"
  // gives 86400 + 5400 = 91800. What follows the seconds, such as a zone offset, does not count.
  if (text.size() > 10 && (text[10] == 'T' || text[10] == ' ')) {
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    if (hour && minute && text[13] == ':' && *hour < 24 && *minute < 60) {
      secs += *hour * 3600 + *minute * 60;
      const auto second = text.size() > 16 && text[16] == ':' ? digits(text, 17, 2) : std::nullopt;
      if (second && *second < 60) secs += *second;
    }
  }
  return secs;
}

}  // namespace

std::string index_data_path(std::string_view dest) {
  return platform::join_path(platform::join_path(dest, kSiteDataDir), kIndexFile);
}

std::optional<int64_t> date_sort_key(std::string_view date) {
  const std::string_view digits_part =
      date.starts_with('+') || date.starts_with('-') ? date.substr(1) : date;
  // Digits with at most one sign are taken as a plain number, so "2024" is 2024 and not a year;
  // everything else, "2024-03-01" included, goes to calendar_key.
  if (digits_part.empty() ||
      digits_part.find_first_not_of("0123456789") != std::string_view::npos) {
    return calendar_key(date);
  }
  // from_chars takes a "-" but no "+".
  const std::string_view number = date.starts_with('+') ? digits_part : date;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  // A number too large for 64 bits has no key.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return v;
}

void sort_newest_first(std::vector<IndexEntry>& entries) {
  if (entries.size() < 2) return;
  // The whole order is worked out before the first entry is moved, because the dates are read from
  // the entries themselves.
  const std::vector<size_t> order = newest_first_order(
      entries.size(), [&](size_t i) -> const std::string& { return entries[i].date_iso; });
  std::vector<IndexEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

ipc::Read<std::vector<IndexEntry>> index_entries_from_json(std::string_view text) {
  const ipc::TextRecord<IndexEntry> record{index_entry_layout()};
  ipc::JsonText in(text);
  auto entries = ipc::read_list_text<IndexEntry>(
      in, [&](ipc::JsonText& element) { return ipc::read_record_text(element, record); });
  if (!entries) return entries;
  // Text left over after the list makes the whole file unreadable, not just the rest of it.
  if (auto end = in.finish(); !end) return std::unexpected(std::move(end.error()));
  return entries;
}

Expected<std::string> index_entries_to_json(std::span<const IndexEntry> entries) {
  ipc::OrderedJson list = ipc::OrderedJson::array();
  for (const IndexEntry& e : entries) {
    list.push_back(ipc::OrderedJson{{"slug", e.slug},
                                    {"title", e.title},
                                    {"date_iso", e.date_iso},
                                    {"excerpt", e.excerpt},
                                    {"tags", e.tags},
                                    {"author", ipc::opt_json(e.author)}});
  }
  auto text = ipc::encode_pretty(list);
  if (!text)
    return std::unexpected(
        PublishError::io(fmt::format("encode {}: {}", kIndexFile, text.error())));
  return std::move(*text);
}

Expected<SiteIndex> SiteIndex::load(const SiteFolder& site) {
  SiteIndex index;
  auto dir = site.existing_dir(kSiteDataDir);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!*dir) return index;
  // A link here could lead to any file of the user's; it is never read, so it
  // cannot end up copied into the site.
  auto text = site.fs().read_file_at(***dir, kIndexFile);
  if (!text) {
    if (text.error().code == ENOENT) return index;
    return std::unexpected(PublishError::io(fmt::format(
        "cannot read the site index {}: {}", text.error().path, text.error().message())));
  }
  auto entries = index_entries_from_json(*text);
  if (!entries) {
    // The run goes on with an empty index, and the text is kept so that save() can set it aside.
    index.damaged_text_ = std::move(*text);
    return index;
  }
  index.entries_ = std::move(*entries);
  // The file is kept sorted, but a hand-edited one need not be.
  index.sorted_ = false;
  for (size_t i = 0; i < index.entries_.size(); ++i) {
    // try_emplace keeps the first position when a slug is repeated.
    index.position_.try_emplace(index.entries_[i].slug, i);
  }
  return index;
}

std::span<const IndexEntry> SiteIndex::entries() {
  if (!sorted_) {
    sort_newest_first(entries_);
    // Sorting moves the entries, so every stored position is stale and the map is built anew.
    position_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) position_.try_emplace(entries_[i].slug, i);
    sorted_ = true;
  }
  return entries_;
}

void SiteIndex::upsert(IndexEntry entry) {
  // The position offered is the one push_back will fill: with three entries a new slug gets 3. The
  // map copies the slug before the entry is moved.
  const auto [it, added] = position_.try_emplace(entry.slug, entries_.size());
  if (added) {
    entries_.push_back(std::move(entry));
  } else {
    entries_[it->second] = std::move(entry);
  }
  sorted_ = false;
}

bool SiteIndex::remove(std::string_view slug) {
  const auto it = position_.find(std::string(slug));
  if (it == position_.end()) return false;
  // Every entry of the slug goes, including repeats that a hand edit left.
  std::erase_if(entries_, [&](const IndexEntry& e) { return e.slug == slug; });
  // Erasing shifts the later entries, so the positions are rebuilt. The order among the rest is
  // unchanged, and sorted_ can stay as it is.
  position_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) position_.try_emplace(entries_[i].slug, i);
  return true;
}

Expected<void> SiteIndex::save(const SiteFolder& site) {
  auto text = index_entries_to_json(entries());
  if (!text) return std::unexpected(std::move(text.error()));
  auto dir = site.kept_dir(kSiteDataDir, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // If the copy fails, save() stops before the write and the damaged file stays in place. After a
  // good copy the text is dropped, so a later save does not copy it again.
  if (damaged_text_) {
    auto copy = set_aside_copy(site.fs(), **dir, "index-data", *damaged_text_);
    if (!copy) return std::unexpected(std::move(copy.error()));
    damaged_text_.reset();
  }
  return site.write(fmt::format("{}/{}", kSiteDataDir, kIndexFile), *text);
}

Expected<void> write_last_publish_record(const SiteFolder& site,
                                         std::span<const std::string> slugs) {
  ipc::OrderedJson record{{"published_at", unix_time_string()},
                          {"publisher_id", kLocalPublisherId},
                          {"slug_count", slugs.size()},
                          {"slugs", std::vector<std::string>(slugs.begin(), slugs.end())}};
  auto text = ipc::encode_compact(record);
  if (!text) return std::unexpected(PublishError::io(text.error()));
  // The file name is fixed, so the record tells of the latest run only.
  return site.write(fmt::format("{}/{}", kSiteDataDir, kLastPublishFile), *text);
}

}  // namespace quillory::publish

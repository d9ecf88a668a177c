// FsProvider::search: no index, so every call walks the folder tree and reads
// the notes it must look into. The walk itself is cheap (folder enumerations
// give the entry types); reading is spread over several threads, and a file is
// read only as far as needed to find the terms its path does not already hold.
#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/fs.h"
#include "platform/parallel.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "storage/fs_entry.h"
#include "storage/fs_path.h"
#include "storage/fs_provider.h"

namespace quillory::storage {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// Unicode White_Space, so that any blank a user can type separates terms.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space character at the front of `s`, or 0.
size_t space_at(std::string_view s) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 < 0x80) return is_space(b0) ? 1 : 0;
  char32_t cp = 0;
  size_t len = 0;
  if ((b0 & 0xE0) == 0xC0 && s.size() >= 2) {
    cp = ((b0 & 0x1F) << 6) | (static_cast<uint8_t>(s[1]) & 0x3F);
    len = 2;
  } else if ((b0 & 0xF0) == 0xE0 && s.size() >= 3) {
    cp = ((b0 & 0x0F) << 12) | ((static_cast<uint8_t>(s[1]) & 0x3F) << 6) |
         (static_cast<uint8_t>(s[2]) & 0x3F);
    len = 3;
  }
  return len != 0 && is_space(cp) ? len : 0;
}

std::vector<std::string> split_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::string current;
  size_t i = 0;
  while (i < query.size()) {
    if (const size_t n = space_at(query.substr(i))) {
      if (!current.empty()) terms.push_back(platform::lower_utf8(current));
      current.clear();
      i += n;
    } else {
      current += query[i++];
    }
  }
  if (!current.empty()) terms.push_back(platform::lower_utf8(current));
  return terms;
}

// Bytes at the end of `s` that begin a UTF-8 sequence the text does not finish.
size_t unfinished_tail(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto b = static_cast<uint8_t>(s[s.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

// Reads the file in pieces, lower-cased, until every one of `wanted` was seen.
// False when a term is missing, the text is not UTF-8 or the file cannot be read.
bool text_holds_all(platform::Fs& fs, const std::string& path,
                    const std::vector<const std::string*>& wanted) {
  std::vector<bool> seen(wanted.size(), false);
  size_t left = wanted.size();
  size_t longest = 0;
  for (const std::string* t : wanted) longest = std::max(longest, t->size());

  std::string carry;   // an unfinished UTF-8 sequence from the previous piece
  std::string window;  // the lower-cased tail of the previous piece, then this one
  bool valid = true;
  auto scan = [&](std::string_view raw) {
    if (!platform::is_valid_utf8(raw)) {
      valid = false;
      return;
    }
    // Keep enough of the previous piece that a term cut in two is still found.
    const size_t keep = std::min(window.size(), longest > 0 ? longest - 1 : 0);
    window.erase(0, window.size() - keep);
    platform::append_lower_utf8(raw, window);
    for (size_t i = 0; i < wanted.size(); ++i) {
      if (!seen[i] && window.find(*wanted[i]) != std::string::npos) {
        seen[i] = true;
        --left;
      }
    }
  };
  auto read = fs.read_chunks(path, kChunkBytes, [&](std::string_view piece) {
    carry.append(piece);
    const size_t tail = unfinished_tail(carry);
    scan(std::string_view(carry).substr(0, carry.size() - tail));
    carry.erase(0, carry.size() - tail);
    return valid && left > 0;
  });
  if (!read) return false;
  if (valid && left > 0 && !carry.empty()) scan(carry);
  return valid && left == 0;
}

struct Candidate {
  std::string shown;
  std::string real;
  platform::FileType type;  // kRegular, kDirectory or kOther after the walk
};

// Depth first, a folder before its contents, entries in enumeration order.
// A link to a file inside the vault is read through; a link to a folder is never
// entered, so link cycles cannot arise, and a link out of the vault is skipped.
// The vault's own folder is not walked: its databases and settings are no notes.
class Walker {
 public:
  Walker(platform::Fs& fs, std::string root_real)
      : fs_(fs),
        root_real_(std::move(root_real)),
        hidden_real_(join_path(root_real_, kVaultHiddenFolder)) {}

  std::vector<Candidate> walk(std::string shown, std::string real) {
    if (is_within(hidden_real_, real)) return {};
    auto st = fs_.stat(real);
    if (!st) return {};
    const bool dir = st->type == platform::FileType::kDirectory;
    out_.push_back(Candidate{shown, real, classify(st->type)});
    if (dir) walk_dir(shown, real);
    return std::move(out_);
  }

 private:
  static platform::FileType classify(platform::FileType t) {
    return t == platform::FileType::kRegular || t == platform::FileType::kDirectory
               ? t
               : platform::FileType::kOther;
  }

  void walk_dir(const std::string& shown, const std::string& real) {
    auto entries = fs_.list_dir(real);
    if (!entries) return;  // an unreadable folder is skipped, the walk goes on
    for (const platform::DirEntry& e : *entries) {
      if (!platform::is_valid_utf8(e.name)) continue;
      std::string child_shown = join_path(shown, e.name);
      std::string child_real = join_path(real, e.name);
      if (child_real == hidden_real_) continue;
      platform::FileType type = e.type;
      if (type == platform::FileType::kUnknown) {
        auto lst = fs_.lstat(child_real);
        if (!lst) continue;
        type = lst->type;
      }
      if (type == platform::FileType::kSymlink) {
        auto target = link_target_inside(fs_, root_real_, child_real);
        if (!target || is_within(hidden_real_, *target)) continue;
        auto st = fs_.stat(*target);
        if (!st || st->type == platform::FileType::kDirectory) continue;
        type = st->type;
        child_real = std::move(*target);
      }
      const bool dir = type == platform::FileType::kDirectory;
      out_.push_back(Candidate{child_shown, child_real, classify(type)});
      if (dir) walk_dir(child_shown, child_real);
    }
  }

  platform::Fs& fs_;
  const std::string root_real_;
  const std::string hidden_real_;
  std::vector<Candidate> out_;
};

}  // namespace

StorageResult<DirListing> FsProvider::search(std::string_view path, std::string_view query) const {
  const std::vector<std::string> terms = split_terms(query);
  if (terms.empty()) return DirListing{};
  auto r = resolve(path, Follow::kAll);
  if (!r) {
    if (r.error().kind == ErrorKind::kInvalidPath) return std::unexpected(std::move(r.error()));
    // A folder that cannot be walked has nothing to find in it.
    return DirListing{};
  }
  const std::string base = platform::lower_utf8(r->shown);
  const std::vector<Candidate> candidates = Walker(fs_, r->root_real).walk(r->shown, r->real);

  // Scores per candidate; 0 marks an entry that does not match.
  std::vector<uint32_t> scores(candidates.size(), 0);
  platform::parallel_for(candidates.size(), 0, [&](size_t i) {
    const Candidate& c = candidates[i];
    std::string rel = platform::lower_utf8(c.shown);
    if (rel.starts_with(base)) rel.erase(0, base.size());
    const size_t slashes = rel.find_first_not_of('/');
    rel.erase(0, slashes == std::string::npos ? rel.size() : slashes);
    std::string name = platform::lower_utf8(c.shown == r->shown && final_name(c.shown).empty()
                                                ? std::string_view(c.shown)
                                                : final_name(c.shown));

    std::vector<const std::string*> wanted;
    for (const std::string& t : terms) {
      if (rel.find(t) == std::string::npos) wanted.push_back(&t);
    }
    if (!wanted.empty()) {
      if (c.type != platform::FileType::kRegular) return;
      if (!text_holds_all(fs_, c.real, wanted)) return;
    }
    // The text holds exactly the wanted terms, so a text made of them (split by a
    // blank, which no term contains) answers every containment test the scorer
    // asks of the real text, without keeping the text.
    std::string found;
    for (const std::string* t : wanted) {
      found += *t;
      found += ' ';
    }
    scores[i] = score_search_hit(terms, name, rel, found);
  });

  std::vector<size_t> order;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (scores[i] != 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  if (order.size() > kMaxSearchHits) order.resize(kMaxSearchHits);

  std::vector<SearchHit> hits;
  for (size_t i : order) {
    const Candidate& c = candidates[i];
    auto st = fs_.stat(c.real);
    if (!st) continue;  // gone since the walk
    hits.push_back(SearchHit{scores[i], describe(fs_, c.real, c.shown, *st)});
  }
  return rank_search_hits(std::move(hits));
}

}  // namespace quillory::storage

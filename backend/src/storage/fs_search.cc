// FsProvider::search: no index, so every call walks the folder tree and reads
// the notes it must look into. Several threads share the walk: each lists folders
// and reads the notes of a stretch of a listing, so that neither a deep tree nor
// one large folder leaves the others idle, and reading starts with the first
// listing. A file is read only as far as needed to find the terms its path does
// not already hold. Only the best hits are kept, so memory does not grow with the
// size of the vault.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "storage/fs_entry.h"
#include "storage/fs_path.h"
#include "storage/fs_provider.h"

namespace quillory::storage {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// Entries of one listing looked at by one thread before it takes other work.
constexpr size_t kEntriesPerTask = 32;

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

bool is_ascii(std::string_view s) { return platform::ascii_run_end(s, 0) == s.size(); }

// Appends `raw` with "A" to "Z" lower-cased and every other byte kept; answers
// whether every byte was ASCII. Eight bytes at a time: search lowers every byte of
// every note it reads.
bool append_lower_ascii(std::string_view raw, std::string& out) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x80 * kOnes;
  uint64_t seen = 0;
  // Not resize_and_overwrite: g++ 12's sets the length to the capacity when it grows.
  const size_t at = out.size();
  out.resize(at + raw.size());
  char* dst = out.data() + at;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= raw.size(); i += sizeof(uint64_t)) {
    uint64_t x;
    std::memcpy(&x, raw.data() + i, sizeof x);
    seen |= x;
    // Per byte, without carries between bytes: the high bit of `from_a` says
    // "at least 'A'" and that of `past_z` "past 'Z'", both for the low seven bits.
    const uint64_t low = x & ~kHigh;
    const uint64_t from_a = low + (0x80 - 'A') * kOnes;
    const uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;
    const uint64_t upper = from_a & ~past_z & ~x & kHigh;
    x |= upper >> 2;  // 0x80 >> 2 is the bit that tells "a" from "A"
    std::memcpy(dst + i, &x, sizeof x);
  }
  for (; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    seen |= c;
    dst[i] = static_cast<char>(static_cast<unsigned>(c - 'A') < 26u ? c + ('a' - 'A') : c);
  }
  return (seen & kHigh) == 0;
}

// Finds terms in a text read in pieces, as if the whole text were lower-cased.
// The terms stay owned by the caller. A thread keeps one and uses it file by file.
class TermScanner {
 public:
  // Whether every one of `wanted` occurs in the file; false when a term is missing,
  // the text is not UTF-8 or the file cannot be read.
  bool holds_all(platform::Fs& fs, const std::string& path,
                 const std::vector<const std::string*>& wanted) {
    start(wanted);
    auto handle = fs.open_read(path);
    if (!handle) return false;
    // A file past the text limit is no note to look into: skipped unread.
    if (auto st = fs.stat_handle(*handle); !st || st->size > kTextLimitBytes) {
      (void)fs.close(*handle);
      return false;
    }
    bool ok = true;
    uint64_t seen = 0;
    while (valid_ && left_ > 0) {
      // One that grew past it since is read no further.
      if (seen > kTextLimitBytes) {
        ok = false;
        break;
      }
      auto n = fs.read(*handle, std::span<char>(buffer_.get(), kChunkBytes));
      if (!n) {
        ok = false;
        break;
      }
      if (*n == 0) break;
      seen += *n;
      carry_.append(buffer_.get(), *n);
      const size_t tail = unfinished_tail(carry_);
      scan(std::string_view(carry_).substr(0, carry_.size() - tail));
      carry_.erase(0, carry_.size() - tail);
    }
    // A read-only descriptor has nothing left to lose at close.
    (void)fs.close(*handle);
    if (ok && valid_ && left_ > 0 && !carry_.empty()) scan(carry_);
    return ok && valid_ && left_ == 0;
  }

 private:
  void start(const std::vector<const std::string*>& wanted) {
    wanted_ = &wanted;
    seen_.assign(wanted.size(), false);
    left_ = wanted.size();
    longest_ = 0;
    ascii_terms_ = true;
    for (const std::string* t : wanted) {
      longest_ = std::max(longest_, t->size());
      ascii_terms_ = ascii_terms_ && is_ascii(*t);
    }
    carry_.clear();
    window_.clear();
    valid_ = true;
  }

  // Only two characters lower-case into ASCII: U+0130 ("i" and a combining dot)
  // and the Kelvin sign U+212A ("k"). Without them, ASCII terms are found in the
  // text with its ASCII letters lowered exactly where the fully lowered text holds
  // them, since every other character lowers to bytes outside ASCII.
  static bool lowers_into_ascii(std::string_view raw) {
    return raw.find("\xC4\xB0") != std::string_view::npos ||
           raw.find("\xE2\x84\xAA") != std::string_view::npos;
  }

  void scan(std::string_view raw) {
    // Keep enough of the previous piece that a term cut in two is still found.
    const size_t keep = std::min(window_.size(), longest_ > 0 ? longest_ - 1 : 0);
    window_.erase(0, window_.size() - keep);
    const bool ascii = ascii_terms_ && append_lower_ascii(raw, window_);
    if (!ascii) {
      if (!platform::is_valid_utf8(raw)) {
        valid_ = false;
        return;
      }
      if (!ascii_terms_ || lowers_into_ascii(raw)) {
        window_.resize(keep);
        platform::append_lower_utf8(raw, window_);
      }
    }
    for (size_t i = 0; i < wanted_->size(); ++i) {
      if (!seen_[i] && window_.find(*(*wanted_)[i]) != std::string::npos) {
        seen_[i] = true;
        --left_;
      }
    }
  }

  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  const std::vector<const std::string*>* wanted_ = nullptr;
  std::vector<bool> seen_;
  size_t left_ = 0;
  size_t longest_ = 0;
  bool ascii_terms_ = true;
  bool valid_ = true;
  std::string carry_;   // an unfinished UTF-8 sequence from the previous piece
  std::string window_;  // the lower-cased tail of the previous piece, then this one
};

// Where an entry stands in the walk: its index in each listing from the searched
// folder down. Compared as sequences, keys order entries depth first, a folder
// before its contents, each listing in enumeration order.
using WalkKey = std::vector<uint32_t>;

// Whether the key `parent` + [index] comes before `other`.
bool key_before(const WalkKey& parent, uint32_t index, const WalkKey& other) {
  const size_t n = parent.size();
  for (size_t i = 0; i < n && i < other.size(); ++i) {
    if (parent[i] != other[i]) return parent[i] < other[i];
  }
  if (other.size() <= n) return false;  // `other` is the parent or one of its folders
  if (index != other[n]) return index < other[n];
  return other.size() > n + 1;  // `other` lies inside the entry
}

struct Hit {
  uint32_t score;
  WalkKey key;
  std::string shown;
  std::string real;
};

// Higher scores first, ties in walk order.
bool better(const Hit& a, const Hit& b) {
  return a.score != b.score ? a.score > b.score : a.key < b.key;
}

// The kMaxSearchHits best hits offered to it.
class BestHits {
 public:
  // Whether a hit with `score` at `parent` + [index] would be kept.
  bool wants(uint32_t score, const WalkKey& parent, uint32_t index) const {
    if (heap_.size() < kMaxSearchHits) return true;
    const Hit& worst = heap_.front();
    return score != worst.score ? score > worst.score : key_before(parent, index, worst.key);
  }
  void add(Hit hit) {
    heap_.push_back(std::move(hit));
    std::push_heap(heap_.begin(), heap_.end(), better);
    if (heap_.size() > kMaxSearchHits) {
      std::pop_heap(heap_.begin(), heap_.end(), better);
      heap_.pop_back();
    }
  }
  std::vector<Hit> take() { return std::move(heap_); }

 private:
  std::vector<Hit> heap_;  // a heap whose front is the worst hit kept
};

// A listed folder whose entries are being looked at.
struct Folder {
  std::string shown;
  std::string real;
  std::string rel;  // lower-cased, below the searched folder; empty for that folder
  WalkKey key;
  std::vector<platform::DirEntry> entries;
};

// A folder to list (no entries yet), or the entries [begin, end) of a listed one.
struct Task {
  std::shared_ptr<Folder> folder;
  size_t begin = 0;
  size_t end = 0;
  bool listed = false;
};

// The tasks of one search, shared by its threads. `pop` waits for a task and
// answers none once every task is done.
class TaskQueue {
 public:
  void push(Task task) {
    {
      std::lock_guard lock(mu_);
      tasks_.push_back(std::move(task));
      ++unfinished_;
    }
    ready_.notify_one();
  }
  std::optional<Task> pop() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] { return !tasks_.empty() || unfinished_ == 0; });
    if (tasks_.empty()) return std::nullopt;
    Task task = std::move(tasks_.back());
    tasks_.pop_back();
    return task;
  }
  void done() {
    bool all_done;
    {
      std::lock_guard lock(mu_);
      all_done = --unfinished_ == 0;
    }
    if (all_done) ready_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<Task> tasks_;  // guarded by mu_
  size_t unfinished_ = 0;   // guarded by mu_: queued or running
};

// One search: depth first, a folder before its contents, entries in enumeration
// order (as the keys say; the threads themselves take tasks in any order). A link to
// a file inside the vault is read through; a link to a folder is never entered, so
// link cycles cannot arise, and a link out of the vault is skipped. The vault's own
// folder is not walked: its databases and settings are no notes.
class Search {
  static constexpr uint32_t kRoot = UINT32_MAX;

 public:
  Search(platform::Fs& fs, std::string root_real, const std::vector<std::string>& terms)
      : fs_(fs),
        root_real_(std::move(root_real)),
        hidden_real_(platform::join_path(root_real_, kVaultHiddenFolder)),
        terms_(terms) {}

  // The best hits below `shown` (`real` where the system finds it), best first.
  std::vector<Hit> run(const std::string& shown, const std::string& real) {
    if (platform::is_within(hidden_real_, real)) return {};
    auto st = fs_.stat(real);
    if (!st) return {};
    const std::string name = platform::lower_utf8(
        final_name(shown).empty() ? std::string_view(shown) : final_name(shown));
    BestHits root_best;
    TermScanner scanner;
    consider(root_best, scanner, classify(st->type), name, "", {}, kRoot, shown, "", real);
    std::vector<Hit> hits = root_best.take();
    if (st->type == platform::FileType::kDirectory) {
      queue_.push(Task{std::make_shared<Folder>(Folder{shown, real, "", {}, {}})});
      // Twice the processors and at least 16: when the notes are not in the page cache,
      // the threads mostly wait on the disk, which serves many reads at once faster.
      const size_t threads = std::max(16u, 2 * std::thread::hardware_concurrency());
      std::vector<BestHits> best(threads);
      std::vector<std::thread> helpers;
      for (size_t t = 1; t < threads; ++t) helpers.emplace_back([&, t] { work(best[t]); });
      work(best[0]);
      for (std::thread& h : helpers) h.join();
      for (BestHits& b : best) {
        for (Hit& h : b.take()) hits.push_back(std::move(h));
      }
    }
    std::sort(hits.begin(), hits.end(), better);
    if (hits.size() > kMaxSearchHits) hits.resize(kMaxSearchHits);
    return hits;
  }

 private:
  static platform::FileType classify(platform::FileType t) {
    return t == platform::FileType::kRegular || t == platform::FileType::kDirectory
               ? t
               : platform::FileType::kOther;
  }

  void work(BestHits& best) {
    TermScanner scanner;
    while (std::optional<Task> task = queue_.pop()) {
      if (task->listed) {
        look_at(best, scanner, *task->folder, task->begin, task->end);
      } else {
        list(*task);
      }
      queue_.done();
    }
  }

  // Lists the folder and hands its entries out in stretches.
  void list(Task& task) {
    auto entries = fs_.list_dir(task.folder->real);
    if (!entries) return;  // an unreadable folder is skipped, the walk goes on
    task.folder->entries = std::move(*entries);
    const size_t count = task.folder->entries.size();
    for (size_t begin = 0; begin < count; begin += kEntriesPerTask) {
      queue_.push(Task{task.folder, begin, std::min(count, begin + kEntriesPerTask), true});
    }
  }

  void look_at(BestHits& best, TermScanner& scanner, const Folder& folder, size_t begin,
               size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const platform::DirEntry& e = folder.entries[i];
      if (!platform::is_valid_utf8(e.name)) continue;
      std::string child_real = platform::join_path(folder.real, e.name);
      if (child_real == hidden_real_) continue;
      platform::FileType type = e.type;
      if (type == platform::FileType::kUnknown) {
        auto lst = fs_.lstat(child_real);
        if (!lst) continue;
        type = lst->type;
      }
      if (type == platform::FileType::kSymlink) {
        auto target = link_target_inside(fs_, root_real_, child_real);
        if (!target || platform::is_within(hidden_real_, *target)) continue;
        auto st = fs_.stat(*target);
        if (!st || st->type == platform::FileType::kDirectory) continue;
        type = st->type;
        child_real = std::move(*target);
      }
      const std::string name = platform::lower_utf8(e.name);
      std::string rel = folder.rel.empty() ? name : folder.rel + "/" + name;
      const auto index = static_cast<uint32_t>(i);
      if (type == platform::FileType::kDirectory) {
        WalkKey key = folder.key;
        key.push_back(index);
        queue_.push(Task{std::make_shared<Folder>(Folder{
            platform::join_path(folder.shown, e.name), child_real, rel, std::move(key), {}})});
      }
      consider(best, scanner, classify(type), name, rel, folder.key, index, folder.shown, e.name,
               std::move(child_real));
    }
  }

  // Scores the entry `name` of `dir` (shown so; `real` where the system finds it)
  // and offers it to `best`. `index` kRoot marks the searched entry itself: `dir` is
  // then its whole path and its key is empty.
  void consider(BestHits& best, TermScanner& scanner, platform::FileType type,
                const std::string& name, const std::string& rel, const WalkKey& parent,
                uint32_t index, std::string_view dir, std::string_view entry, std::string real) {
    const bool root = index == kRoot;
    std::vector<const std::string*> wanted;
    for (const std::string& t : terms_) {
      if (rel.find(t) == std::string::npos) wanted.push_back(&t);
    }
    if (!wanted.empty()) {
      if (type != platform::FileType::kRegular) return;
      if (!scanner.holds_all(fs_, real, wanted)) return;
    }
    // The text holds exactly the wanted terms, so a text made of them (split by a
    // blank, which no term contains) answers every containment test the scorer
    // asks of the real text, without keeping the text.
    std::string found;
    for (const std::string* t : wanted) {
      found += *t;
      found += ' ';
    }
    const uint32_t score = score_search_hit(terms_, name, rel, found);
    if (score == 0 || (!root && !best.wants(score, parent, index))) return;
    WalkKey key = parent;
    if (!root) key.push_back(index);
    best.add(Hit{score, std::move(key), root ? std::string(dir) : platform::join_path(dir, entry),
                 std::move(real)});
  }

  platform::Fs& fs_;
  const std::string root_real_;
  const std::string hidden_real_;
  const std::vector<std::string>& terms_;
  TaskQueue queue_;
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
  const std::vector<Hit> best = Search(fs_, r->root_real, terms).run(r->shown, r->real);
  std::vector<SearchHit> hits;
  for (const Hit& h : best) {
    auto st = fs_.stat(h.real);
    if (!st) continue;  // gone since the walk
    hits.push_back(SearchHit{h.score, describe(fs_, h.real, h.shown, *st)});
  }
  return rank_search_hits(std::move(hits));
}

}  // namespace quillory::storage

#include "platform/leftover_journal.h"

#include <fmt/format.h>

#include <random>

namespace quillory::platform {
namespace {

constexpr std::string_view kJournalSuffix = ".journal";
// A journal with nothing outstanding is started afresh once it has grown this long.
constexpr uint64_t kRotateBytes = 1 << 20;

std::string escaped(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A new journal file in `dir`, open and locked.
FsResult<std::pair<std::string, FileHandle>> new_journal_file(Fs& fs, const std::string& dir) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::string path = join_path(dir, fmt::format("run-{:016x}{}", rng(), kJournalSuffix));
  auto handle = fs.open_lock_file(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto locked = fs.try_lock(*handle);
  if (!locked || !*locked) {
    (void)fs.close(*handle);
    return std::unexpected(FsError{locked ? EWOULDBLOCK : locked.error().code, path});
  }
  return std::pair(path, *handle);
}

// What the journal text staged and never settled.
std::vector<std::string> outstanding_in(std::string_view text) {
  std::unordered_map<std::string, size_t> counts;
  std::vector<std::string> order;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without its break was cut short by the kill: it counts as written.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    std::string path = unescaped(line.substr(1));
    if (line.front() == '+') {
      if (counts[path]++ == 0) order.push_back(std::move(path));
    } else if (line.front() == '-') {
      if (auto it = counts.find(path); it != counts.end() && it->second > 0) --it->second;
    }
  }
  std::erase_if(order, [&](const std::string& p) { return counts[p] == 0; });
  return order;
}

}  // namespace

std::unique_ptr<LeftoverJournal> LeftoverJournal::start(Fs& fs, const std::string& dir) {
  if (!fs.create_dirs(dir)) return nullptr;
  auto file = new_journal_file(fs, dir);
  if (!file) return nullptr;
  return std::unique_ptr<LeftoverJournal>(
      new LeftoverJournal(fs, dir, std::move(file->first), file->second));
}

LeftoverJournal::LeftoverJournal(Fs& fs, std::string dir, std::string path, FileHandle handle)
    : fs_(fs), dir_(std::move(dir)), path_(std::move(path)), handle_(handle) {}

LeftoverJournal::~LeftoverJournal() {
  if (handle_.id < 0) return;
  // Whatever is still outstanding stays on disk: this run meant to keep it or failed
  // to remove it, and only a killed run's leftovers are taken away by record.
  (void)fs_.remove_file(path_);
  (void)fs_.close(handle_);
}

void LeftoverJournal::test_abandon() {
  std::lock_guard lock(mu_);
  if (handle_.id >= 0) (void)fs_.close(handle_);
  handle_ = FileHandle{-1};
}

void LeftoverJournal::append(char mark, std::string_view path) {
  if (handle_.id < 0) return;
  std::string line;
  line.reserve(path.size() + 2);
  line += mark;
  line += escaped(path);
  line += '\n';
  // One write of the whole line: a kill never leaves half a line but the last.
  if (!fs_.write(handle_, line)) {
    (void)fs_.close(handle_);
    handle_ = FileHandle{-1};
    return;
  }
  written_ += line.size();
}

void LeftoverJournal::rotate_if_long() {
  if (!outstanding_.empty() || written_ < kRotateBytes || handle_.id < 0) return;
  auto fresh = new_journal_file(fs_, dir_);
  if (!fresh) return;
  (void)fs_.remove_file(path_);
  (void)fs_.close(handle_);
  path_ = std::move(fresh->first);
  handle_ = fresh->second;
  written_ = 0;
}

void LeftoverJournal::staged(std::string_view path) {
  std::lock_guard lock(mu_);
  append('+', path);
  ++outstanding_[std::string(path)];
}

void LeftoverJournal::settled(std::string_view path) {
  std::lock_guard lock(mu_);
  auto it = outstanding_.find(std::string(path));
  if (it == outstanding_.end()) return;
  append('-', path);
  if (--it->second == 0) outstanding_.erase(it);
  rotate_if_long();
}

std::vector<std::string> remove_recorded_leftovers(Fs& fs, const std::string& dir) {
  std::vector<std::string> removed;
  auto entries = fs.list_dir(dir);
  if (!entries) return removed;
  for (const DirEntry& e : *entries) {
    if (!e.name.ends_with(kJournalSuffix)) continue;
    const std::string journal = join_path(dir, e.name);
    auto handle = fs.open_lock_file(journal);
    if (!handle) continue;
    // A live run holds its journal's lock; only an ended run's journal is ours to use.
    auto locked = fs.try_lock(*handle);
    if (!locked || !*locked) {
      (void)fs.close(*handle);
      continue;
    }
    auto text = fs.read_file_no_link(journal);
    bool all_gone = text.has_value();
    if (text) {
      for (const std::string& path : outstanding_in(*text)) {
        auto st = fs.lstat(path);
        if (!st) continue;
        if (st->type != FileType::kRegular && st->type != FileType::kDirectory) continue;
        if (fs.remove_all(path)) {
          removed.push_back(path);
        } else {
          all_gone = false;
        }
      }
    }
    // A journal whose leftovers could not all go is kept for the next start.
    if (all_gone) (void)fs.remove_file(journal);
    (void)fs.close(*handle);
  }
  return removed;
}

}  // namespace quillory::platform

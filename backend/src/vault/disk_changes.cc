#include "vault/disk_changes.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/fs.h"
#include "storage/fs_path.h"

namespace quillory::vault {
namespace {

using Kind = DiskChange::Kind;

// The temporary entries of the app's own replace-by-rename writes and imports.
bool is_temporary(std::string_view path) {
  const std::string_view name = storage::final_name(path);
  return platform::is_write_atomic_temp_name(name) || storage::is_import_staging_name(name);
}

bool inside_staging(std::string_view path) {
  for (std::string_view part : platform::path_parts(storage::parent_path(path))) {
    if (storage::is_import_staging_name(part)) return true;
  }
  return false;
}

bool hidden_from_page(std::string_view path) { return is_temporary(path) || inside_staging(path); }

}  // namespace

bool is_scratch_name(std::string_view name) {
  if (name.empty()) return false;
  if (name.back() == '~') return true;
  if (name.size() > 2 && name.front() == '#' && name.back() == '#') return true;
  // Vim's swap files: ".swp", then ".swo", ".swn" and so on down to ".swa", and the
  // ".swx" of its check whether it may write there.
  if (name.size() > 4 && name.substr(name.size() - 4, 3) == ".sw") {
    const char last = name.back();
    if ((last >= 'a' && last <= 'p') || last == 'x') return true;
  }
  return name.ends_with(".tmp") || name.ends_with(".sync");
}

void to_json(ipc::OrderedJson& out, const DiskChange& c) {
  static constexpr const char* kKinds[] = {"add", "remove", "rename", "change"};
  out = ipc::OrderedJson::object();
  out["kind"] = kKinds[static_cast<int>(c.kind)];
  out["path"] = c.path;
  if (c.kind == Kind::kRenamed) out["from"] = c.from;
  out["isDir"] = c.is_dir;
}

void DiskChangeBatch::touched(std::string path) {
  seen_.push_back({Seen::Step::kTouched, std::move(path), {}, false});
}

void DiskChangeBatch::added(std::string path, bool is_dir) {
  seen_.push_back({Seen::Step::kAdded, std::move(path), {}, is_dir});
}

void DiskChangeBatch::removed(std::string path, bool is_dir) {
  seen_.push_back({Seen::Step::kRemoved, std::move(path), {}, is_dir});
}

void DiskChangeBatch::renamed(std::string from, std::string to, bool is_dir) {
  // A move between two watched folders is seen from both.
  for (const Seen& s : seen_) {
    if (s.step == Seen::Step::kRenamed && s.from == from && s.path == to) return;
  }
  seen_.push_back({Seen::Step::kRenamed, std::move(to), std::move(from), is_dir});
}

namespace {

enum class Was { kNo, kYes, kUnknown };

// One path's net effect over a batch.
struct Record {
  Was before = Was::kUnknown;  // what its first step tells: a removal had something there
  bool after = false;          // its last step left something there
  bool is_dir = false;
  // What the entry there now holds: nothing said, its own content; "" new content;
  // else the path whose content (as it was before the batch) was renamed onto it.
  std::optional<std::string> came_from;
};

}  // namespace

std::optional<std::vector<DiskChange>> DiskChangeBatch::take(
    const std::function<NoteState(std::string_view)>& state, int64_t now_ms) {
  std::unordered_map<std::string, Record> records;
  std::vector<std::string> order;  // first seen first
  auto record = [&](const std::string& path, Was first) -> Record& {
    auto [it, fresh] = records.try_emplace(path);
    if (fresh) {
      it->second.before = first;
      order.push_back(path);
    }
    return it->second;
  };
  for (const Seen& s : seen_) {
    switch (s.step) {
      case Seen::Step::kTouched:
        record(s.path, Was::kYes).after = true;
        break;
      case Seen::Step::kAdded: {
        Record& r = record(s.path, Was::kNo);
        r.after = true;
        r.is_dir = s.is_dir;
        r.came_from = "";
        break;
      }
      case Seen::Step::kRemoved: {
        Record& r = record(s.path, Was::kYes);
        r.after = false;
        r.is_dir = s.is_dir;
        r.came_from.reset();
        break;
      }
      case Seen::Step::kRenamed: {
        Record& from = record(s.from, Was::kYes);
        std::string content = from.came_from.value_or(s.from);
        from.after = false;
        from.is_dir = s.is_dir;
        from.came_from.reset();
        Record& to = record(s.path, Was::kUnknown);
        to.after = true;
        to.is_dir = s.is_dir;
        to.came_from = std::move(content);
        break;
      }
    }
  }

  // Where each entry that was there before and is gone now went, if anywhere.
  struct Fate {
    std::string to;
    bool scratch = false;  // to a scratch name: told as gone once it stays away
  };
  std::unordered_map<std::string, Fate> moved;
  bool waits = false;
  const bool grace_over = waiting_since_ && now_ms - *waiting_since_ >= kScratchGraceMs;
  for (const std::string& path : order) {
    const Record& r = records[path];
    if (!r.after || !r.came_from || r.came_from->empty() || *r.came_from == path) continue;
    const std::string& source = *r.came_from;
    const Record& s = records[source];
    if (s.before != Was::kYes || s.after || hidden_from_page(source) || hidden_from_page(path)) {
      continue;
    }
    const bool scratch =
        is_scratch_name(storage::final_name(path)) && !is_scratch_name(storage::final_name(source));
    if (scratch && !grace_over) waits = true;
    moved[source] = {path, scratch};
  }
  if (waits) {
    if (!waiting_since_) waiting_since_ = now_ms;
    return std::nullopt;
  }

  std::vector<DiskChange> out;
  std::vector<std::string> compared;
  std::unordered_set<std::string> renamed_to;
  for (const std::string& path : order) {
    if (hidden_from_page(path)) continue;
    const Record& r = records[path];
    if (!r.after) {
      const auto fate = moved.find(path);
      if (fate != moved.end() && !fate->second.scratch) {
        out.push_back({Kind::kRenamed, fate->second.to, path, r.is_dir});
        renamed_to.insert(fate->second.to);
      } else if (r.before == Was::kYes) {
        out.push_back({Kind::kRemoved, path, {}, r.is_dir});
      }
      continue;
    }
    // An entry that came here by a rename told already, or was there all along.
    if (!renamed_to.contains(path) && r.before != Was::kYes) {
      out.push_back({Kind::kAdded, path, {}, r.is_dir});
    }
    if (!r.is_dir) compared.push_back(path);
  }
  std::vector<DiskChange> changed;
  for (const std::string& path : compared) {
    const NoteState now = state(path);
    if (now == NoteState::kBeingWritten) return std::nullopt;
    if (now == NoteState::kChanged) changed.push_back({Kind::kChanged, path, {}, false});
  }
  seen_.clear();
  waiting_since_.reset();
  out.insert(out.end(), changed.begin(), changed.end());
  return out;
}

}  // namespace quillory::vault

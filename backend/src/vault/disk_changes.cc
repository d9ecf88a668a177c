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

void to_json(ipc::OrderedJson& out, const DiskChange& c) {
  static constexpr const char* kKinds[] = {"add", "remove", "rename", "change"};
  out = ipc::OrderedJson::object();
  out["kind"] = kKinds[static_cast<int>(c.kind)];
  out["path"] = c.path;
  if (c.kind == Kind::kRenamed) out["from"] = c.from;
  out["isDir"] = c.is_dir;
}

void DiskChangeBatch::touched(std::string path) {
  if (!hidden_from_page(path)) seen_.push_back({Kind::kChanged, std::move(path), {}, false});
}

void DiskChangeBatch::added(std::string path, bool is_dir) {
  if (!hidden_from_page(path)) seen_.push_back({Kind::kAdded, std::move(path), {}, is_dir});
}

void DiskChangeBatch::removed(std::string path, bool is_dir) {
  if (!hidden_from_page(path)) seen_.push_back({Kind::kRemoved, std::move(path), {}, is_dir});
}

void DiskChangeBatch::renamed(std::string from, std::string to, bool is_dir) {
  if (hidden_from_page(to)) return;
  // A temporary entry taking its final name: the app wrote a file or imported a folder.
  if (hidden_from_page(from)) {
    added(to, is_dir);
    if (!is_dir) touched(std::move(to));
    return;
  }
  // A move between two watched folders is seen from both.
  for (const DiskChange& c : seen_) {
    if (c.kind == Kind::kRenamed && c.from == from && c.path == to) return;
  }
  seen_.push_back({Kind::kRenamed, std::move(to), std::move(from), is_dir});
}

std::optional<std::vector<DiskChange>> DiskChangeBatch::take(
    const std::function<NoteState(std::string_view)>& state) {
  // For each path, whether the page knew an entry there before the batch (its first
  // step took one away) and whether one is there after it (its last step made one).
  struct Steps {
    bool existed = false;
    bool exists = false;
    bool seen = false;
  };
  std::unordered_map<std::string, Steps> steps;
  auto step = [&](const std::string& path, bool makes) {
    Steps& s = steps[path];
    if (!s.seen) s.existed = !makes;
    s.seen = true;
    s.exists = makes;
  };
  for (const DiskChange& c : seen_) {
    if (c.kind == Kind::kAdded) step(c.path, true);
    if (c.kind == Kind::kRemoved) step(c.path, false);
    if (c.kind == Kind::kRenamed) {
      step(c.from, false);
      step(c.path, true);
    }
  }
  // The notes whose text is to be compared, in the order first seen.
  std::vector<std::string> compared;
  std::unordered_set<std::string> listed;
  auto compare = [&](const std::string& path) {
    if (listed.insert(path).second) compared.push_back(path);
  };
  std::vector<DiskChange> out;
  std::unordered_map<std::string, size_t> last_step;
  for (size_t i = 0; i < seen_.size(); ++i) {
    const DiskChange& c = seen_[i];
    if (c.kind == Kind::kAdded || c.kind == Kind::kRemoved) last_step[c.path] = i;
  }
  for (size_t i = 0; i < seen_.size(); ++i) {
    DiskChange& c = seen_[i];
    switch (c.kind) {
      case Kind::kChanged:
        compare(c.path);
        break;
      case Kind::kRenamed: {
        const Steps& from = steps[c.from];
        compare(c.path);
        // An entry that came and went within the batch was never the page's.
        if (!from.existed) {
          if (steps[c.path].exists) out.push_back({Kind::kAdded, c.path, {}, c.is_dir});
        } else {
          out.push_back(c);
        }
        break;
      }
      case Kind::kAdded:
      case Kind::kRemoved: {
        if (last_step[c.path] != i) break;  // told once, as its last step
        const Steps& s = steps[c.path];
        if (s.exists) {
          compare(c.path);
          out.push_back({Kind::kAdded, c.path, {}, c.is_dir});
        } else if (s.existed) {
          out.push_back({Kind::kRemoved, c.path, {}, c.is_dir});
        }
        break;
      }
    }
  }
  std::vector<DiskChange> changed;
  for (const std::string& path : compared) {
    const NoteState now = state(path);
    if (now == NoteState::kBeingWritten) return std::nullopt;
    if (now == NoteState::kChanged) changed.push_back({Kind::kChanged, path, {}, false});
  }
  seen_.clear();
  out.insert(out.end(), changed.begin(), changed.end());
  return out;
}

}  // namespace quillory::vault

// What the watcher of a folder vault saw on disk, gathered for a moment and turned
// into the changes the page is told about ("vault:changed"): entries added, removed
// and renamed by someone else, and notes whose text changed since the app last read
// or wrote them. The app's own replace-by-rename writes and archive imports show as
// what they are for the tree (a file written, a folder added), never as their
// temporary names.
//
// Thread rule: none of its own; the watcher uses one batch on its thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_writer.h"
#include "storage/fs_provider.h"

namespace quillory::vault {

// The app-wide event that carries a batch to the page.
inline constexpr std::string_view kVaultChangedEvent = "vault:changed";

struct DiskChange {
  enum class Kind { kAdded, kRemoved, kRenamed, kChanged };
  Kind kind = Kind::kChanged;
  std::string path;  // where the entry is now (kRemoved: where it was)
  std::string from;  // kRenamed only: where it was
  bool is_dir = false;
};
// {"kind": "add" | "remove" | "rename" | "change", "path", "from" (renames), "isDir"}
void to_json(ipc::OrderedJson& out, const DiskChange& change);

class DiskChangeBatch {
 public:
  using NoteState = storage::FsProvider::NoteState;

  // What the watcher saw, in the order it saw it; paths are absolute and "/"-separated.
  void touched(std::string path);
  void added(std::string path, bool is_dir);
  void removed(std::string path, bool is_dir);
  void renamed(std::string from, std::string to, bool is_dir);
  bool empty() const { return seen_.empty(); }

  // The changes to tell, in the order seen, ending with the notes whose text changed
  // (asked of `state` for each path touched, added or renamed to); empties the batch.
  // An entry added and removed again within the batch is not told; one removed and
  // added again is told as added (and changed, when its text is not what the app
  // saw). Answers nothing, keeping the batch, while one of those notes is being
  // written by the app: the caller asks again a moment later.
  [[nodiscard]] std::optional<std::vector<DiskChange>> take(
      const std::function<NoteState(std::string_view)>& state);

 private:
  std::vector<DiskChange> seen_;  // kChanged stands for a touch
};

}  // namespace quillory::vault

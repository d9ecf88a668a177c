// What the watcher of a folder vault saw on disk, gathered for a moment and turned
// into the changes the page is told about ("vault:changed"): entries added, removed
// and renamed by someone else, and notes whose text changed since the app last read
// or wrote them.
//
// A batch is folded into one record per path, what was there before it and what is
// there after it, so that the steps tools take to save a file tell what they did to
// it, not how: a backup made by renaming the note and a new file written in its
// place is a change of the note; a delete and a new file of the same name (git) is a
// change; a chain of renames is one rename from its first name to its last. A rename
// is told only when its source was there before, its target is there after and the
// source is gone. The app's own replace-by-rename writes and archive imports show as
// what they are for the tree (a file written, a folder added), never as their
// temporary names; and the backup, swap and temporary names of editors and sync tools
// (see is_scratch_name) never take a note's place: a note renamed to one is waited
// for a moment (its new text usually follows at once), and told as removed only if
// it stays away.
//
// Thread rule: none of its own; the watcher uses one batch on its thread.
#pragma once

#include <cstdint>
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

// How long a note renamed to a scratch name is waited for before it is told as gone.
inline constexpr int64_t kScratchGraceMs = 1000;

// True for the names that editors and sync tools give their backups, swap files and
// files being written: "name~" (".~tmp~" too), vim's ".name.swp" (and its other
// letters), emacs's "#name#", and names ending in ".tmp" or ".sync".
bool is_scratch_name(std::string_view name);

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

  // The changes to tell, the renames, additions and removals in the order their
  // entries were first seen, then the notes whose text changed (asked of `state`
  // for each file there after the batch); empties the batch. Answers nothing,
  // keeping the batch for the caller to ask again a moment later, while one of
  // those notes is being written by the app, or while a note renamed to a scratch
  // name has been away for less than kScratchGraceMs (`now_ms` is a monotonic clock).
  [[nodiscard]] std::optional<std::vector<DiskChange>> take(
      const std::function<NoteState(std::string_view)>& state, int64_t now_ms);

 private:
  struct Seen {
    enum class Step { kTouched, kAdded, kRemoved, kRenamed };
    Step step;
    std::string path;
    std::string from;  // kRenamed
    bool is_dir;
  };
  std::vector<Seen> seen_;
  std::optional<int64_t> waiting_since_;  // for a note renamed to a scratch name
};

}  // namespace quillory::vault

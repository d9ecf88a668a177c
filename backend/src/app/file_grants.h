// Paths outside the vault that the user chose in a file dialog of this run, each for
// the one use the dialog was for: the file picked in an open dialog may be read, the
// one named in a save dialog (which asked before replacing a file) may be written.
//
// In the desktop window nothing outside the vault is reached without such a choice;
// the command tool has no dialogs, and its caller names every path itself.
//
// Thread rule: every method may be called from any thread (one mutex).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quillory::app {

class FileGrants {
 public:
  enum class Use { kOpen, kSave };

  // `outside_needs_dialog`: whether a path outside the vault must have been chosen in
  // a dialog (the window), or may be named by the caller (the command tool).
  FileGrants(platform::Fs& fs, bool outside_needs_dialog);

  bool outside_needs_dialog() const { return outside_needs_dialog_; }

  // The user chose `path` for `use`. A path that is not absolute grants nothing.
  void grant(std::string_view path, Use use);

  // Whether `path` is one the user chose for `use`, written the same way and still
  // leading to the same place (a link put there since does not carry the grant).
  bool granted(std::string_view path, Use use) const;

  // Whether a command may take `path` for `use`: one in the vault at `vault_root`
  // (outside its own folder, links resolved), one the user chose for it, or any
  // path where the caller names its own.
  bool reachable(std::string_view path, Use use, std::string_view vault_root) const;

 private:
  struct Grant {
    std::string written;   // normalised as given
    std::string resolved;  // its links resolved when it was chosen
    Use use;
  };

  platform::Fs& fs_;
  const bool outside_needs_dialog_;

  mutable std::mutex mutex_;
  std::vector<Grant> grants_;  // guarded by mutex_
};

}  // namespace quillory::app

// The places outside the open vault that the application may reach, and who decided
// them: the user, in a native file dialog of this run, each answer for the one use
// the dialog was for (a file picked in an open dialog is read, the one named in a
// save dialog is written, a folder picked is where a vault, an export or a site goes);
// or, for the command tool, which has no dialogs, the places its own command line
// names (each with everything below it, for every use). Nothing the page or a plug-in
// says adds to them.
//
// Thread rule: every method may be called from any thread (one mutex).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

namespace quillory::app {

class FileGrants {
 public:
  enum class Use { kOpen, kSave, kFolder };

  explicit FileGrants(platform::Fs& fs) : fs_(fs) {}

  // The user chose exactly `path` in a dialog for `use`. A path that is not absolute
  // grants nothing.
  void grant(std::string_view path, Use use);
  // The command tool's caller named `path` as a place: it and everything below it may
  // be used for anything.
  void grant_place(std::string_view path);

  // Whether `path` is one the user chose for `use`, written the same way and still
  // leading to the same place (a link put there since does not carry the grant), or
  // lies in a place of the command tool's.
  bool granted(std::string_view path, Use use) const {
    return granted_place(path, use).has_value();
  }
  // As granted, answering where `path` leads (its links resolved, as when it was chosen).
  std::optional<std::string> granted_place(std::string_view path, Use use) const;

  // Whether a command may take `path` for `use`: one in the vault at `vault_root`
  // (outside its own folder, links resolved), or one granted for it.
  bool reachable(std::string_view path, Use use, std::string_view vault_root) const;

 private:
  struct Grant {
    std::string written;   // normalised as given
    std::string resolved;  // its links resolved when it was chosen
    Use use;
    bool tree;  // a place of the command tool's: everything below it too
  };

  platform::Fs& fs_;

  mutable std::mutex mutex_;
  std::vector<Grant> grants_;  // guarded by mutex_
};

}  // namespace quillory::app

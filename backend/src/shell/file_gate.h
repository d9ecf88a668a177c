// Internal to the shell: where the page's file-system and opener calls may reach. The
// page's own modules and the plug-ins it runs call alike and the shell cannot tell
// them apart, so the rule is one for every caller:
//
//   - nothing at all while the vault is locked;
//   - the open vault, without its own folder ".quillory";
//   - the application's themes folder;
//   - outside those, only a path the user chose in a file dialog of this run, for
//     that use: a file picked in an open dialog is read, one named in a save dialog
//     is written (and may be shown or opened);
//   - the application's own scratch files: a new file of the temporary folder named
//     "quillory-plugin-….zip", created exclusively, which may then be read, opened
//     and removed.
//
// A path passes only when both its written form and the place its links lead to lie
// in the same allowed place, so a link cannot carry a call out of it. A call that
// passes then acts inside that place: it opens the place's folder and goes down to the
// entry one name at a time without following a link (file_calls.h), so a link swapped
// in after the check fails the call.
//
// Thread rule: every function may be called from any thread; the scratch list has
// its own mutex.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/file_grants.h"
#include "ipc/error_code.h"
#include "platform/fs.h"

namespace quillory::shell {

struct ShellCore;

enum class Reach {
  kRead,       // read a file or list a folder
  kLook,       // ask whether something exists there
  kWrite,      // write, create a folder, remove or rename
  kCreateNew,  // create a file that does not exist yet
  kOpen,       // hand it to the desktop's default handler or file manager
};

// What the gate decides by, as the window's state gives it at the time of a call.
struct GateView {
  bool locked = true;
  std::string vault_root;
  std::string themes_dir;
  std::string temp_dir;
  const app::FileGrants* grants = nullptr;  // none: nothing was chosen
  platform::Fs* fs = nullptr;               // the host's; none: nothing passes
};

// The view of the window's state now. Any thread.
GateView gate_view(ShellCore& core);

// Where a call that passed may act.
struct GatePlace {
  std::string path;  // the path as written, normalised: what answers and messages show
  std::string root;  // the allowed folder it lies in, links resolved
  std::string rel;   // the entry below `root`, links resolved; empty for `root` itself
};

class FileGate {
 public:
  // Where `reach` may take `path`, else the refusal: locked while the vault is,
  // invalid_path for a path that is not absolute, not_chosen for any other place.
  [[nodiscard]] std::expected<GatePlace, ipc::Refusal> check(const GateView& view,
                                                             std::string_view path, Reach reach);
  [[nodiscard]] std::expected<GatePlace, ipc::Refusal> check(ShellCore& core, std::string_view path,
                                                             Reach reach) {
    return check(gate_view(core), path, reach);
  }

  // A file was created at `path` (normalised, as check answered): when it is a
  // scratch file, it may be read, opened and removed from now on, and a plug-in
  // archive may be installed from it (`grants` learns it as opened).
  void created(const GateView& view, const std::string& path, app::FileGrants* grants);

 private:
  std::mutex mutex_;
  std::set<std::string> scratch_;  // guarded by mutex_
};

// The file of the open vault that `path` names, with its links resolved, or the
// refusal: outside the vault, in its own folder, or while the vault is locked.
[[nodiscard]] std::expected<std::string, std::string> vault_file(const GateView& view,
                                                                 std::string_view path);

// Where a file dialog the page opens starts. The page names the place (its
// `defaultPath`) and, as with its file calls, the shell cannot tell the page's own
// modules from the plug-ins it runs, while one key press in a dialog grants what it
// shows. So a folder the page names is taken only when it, and where it leads, lie in
// the open vault (not its own folder), or are `last_pick` itself, the folder of the
// user's last answer in a dialog of this run (not one below it: that is often the
// home folder), or, for a save dialog, lie in the themes folder (which the page
// writes without asking). Any other folder named, and none, gives the last
// pick, else the vault, else `fallback`; a save dialog keeps the name proposed, never
// its folder.
struct DialogStart {
  std::string folder;  // normalised as written; empty when no place is there at all
  // The name a save dialog proposes, or the file an open dialog selects in `folder`;
  // empty for none.
  std::string name;
};
[[nodiscard]] DialogStart dialog_start(const GateView& view, std::string_view last_pick,
                                       std::string_view fallback,
                                       std::optional<std::string_view> default_path, bool save);

}  // namespace quillory::shell

/*
 * Decides whether a path may be touched and turns an accepted one into a GatePlace of root and
 * relative name. FileGate::check normalises the path, resolves its links, and tries the vault and
 * themes folders, then the user's grants, then the application's scratch files. What it asks comes
 * from a GateView that gate_view fills from the core and host. FileGate::created records new
 * scratch files in scratch_, under mutex_, for later checks to find. dialog_start uses the same
 * folder tests to choose where a file dialog opens.
 */
#include "shell/file_gate.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "shell/scope.h"
#include "shell/shell_core.h"
#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

// The real folder of `folder` when `path` (normalised, leading to `real`) and where it
// leads both lie in it, and neither in its `excluded` sub-folder (a name below it, or
// empty for none); else empty.
std::string place_of(platform::Fs& fs, std::string_view folder, std::string_view excluded,
                     const std::string& path, const std::string& real) {
  // A folder that does not normalise to an absolute path, such as an unset one, allows nothing.
  const std::string lexical_folder = normalize_absolute(folder);
  if (lexical_folder.empty()) return {};
  const std::string real_folder = platform::resolve_path(fs, lexical_folder);
  // The excluded sub-folder is tested under both roots. With folder "/v" and excluded "h", a link
  // "/v/x" leading to "/v/h/k" passes as written but fails once resolved.
  const auto inside = [&](const std::string& root, const std::string& target) {
    return platform::is_within(root, target) &&
           (excluded.empty() || !platform::is_within(platform::join_path(root, excluded), target));
  };
  // Neither test is enough alone: a link "/v/x" leading to "/etc" passes the first and fails the
  // second, while a path elsewhere that leads into "/v" fails the first.
  if (!inside(lexical_folder, path) || !inside(real_folder, real)) return {};
  return real_folder;
}

// Whether `path` (normalised, leading to `real`) is the folder `folder` itself, as
// written and where it leads: not one below it.
bool same_folder(platform::Fs& fs, std::string_view folder, const std::string& path,
                 const std::string& real) {
  const std::string lexical_folder = normalize_absolute(folder);
  return !lexical_folder.empty() && lexical_folder == path &&
         platform::resolve_path(fs, lexical_folder) == real;
}

GatePlace inside(std::string path, std::string root, const std::string& real) {
  // REQUIRES: `root` is a leading part of `real`, as place_of makes sure. Root "/v" and real
  // "/v/a/b.md" leave "/a/b.md", then "a/b.md" without the slash; a real path equal to the root
  // leaves an empty rel, which stands for the folder itself.
  std::string rel = real.substr(root.size());
  while (rel.starts_with('/')) rel.erase(0, 1);
  return GatePlace{std::move(path), std::move(root), std::move(rel)};
}

// A place outside the allowed folders (a chosen file, a scratch file): the folder that
// holds it, links resolved, and its name.
GatePlace outside(std::string path, const std::string& real) {
  const std::string_view name = storage::final_name(real);
  return GatePlace{std::move(path), std::string(storage::parent_path(real)), std::string(name)};
}

// Whether `path` (normalised, leading to `real`) names a scratch file of the
// application: directly in the temporary folder, by the name it gives them.
bool scratch_place(platform::Fs& fs, const GateView& view, const std::string& path,
                   const std::string& real) {
  const std::string temp = normalize_absolute(view.temp_dir);
  // The parents must be equal, so a file in a sub-folder of the temporary folder does not count.
  // The second test resolves the temporary folder too, since it may itself be reached through a
  // link.
  if (temp.empty() || storage::parent_path(path) != temp ||
      storage::parent_path(real) != platform::resolve_path(fs, temp)) {
    return false;
  }
  const std::string_view name = storage::final_name(path);
  return name.starts_with("quillory-plugin-") && name.ends_with(".zip");
}

}  // namespace

GateView gate_view(ShellCore& core) {
  GateView view;
  view.themes_dir = core.app_data_dir + "/themes";
  view.temp_dir = core.folders.temp;
  view.fs = &core.fs;
  // The lock state is read at this moment, so a view should be built afresh for each request. The
  // view borrows fs and grants by pointer and must not outlive the core or the host.
  if (core.host != nullptr) {
    view.locked = core.host->vault_locked();
    view.vault_root = core.host->vault_root();
    view.grants = &core.host->file_grants();
  }
  return view;
}

// Narrower than FileGate::check: only the vault counts, not themes, grants or scratch files. The
// answer is the path with its links resolved, not the one passed in.
std::expected<std::string, std::string> vault_file(const GateView& view, std::string_view path) {
  if (view.locked || view.fs == nullptr) return std::unexpected(std::string(app::kVaultLocked));
  const std::string lexical = normalize_absolute(path);
  if (lexical.empty()) return std::unexpected(std::string("forbidden path"));
  const std::string real = platform::resolve_path(*view.fs, lexical);
  if (place_of(*view.fs, view.vault_root, storage::kVaultHiddenFolder, lexical, real).empty()) {
    return std::unexpected(std::string("forbidden path"));
  }
  return real;
}

std::expected<GatePlace, ipc::Refusal> FileGate::check(const GateView& view, std::string_view path,
                                                       Reach reach) {
  using ipc::ErrorCode;
  using ipc::Refusal;
  // Comes before any look at the path, so a locked vault gives the same answer whatever is asked.
  if (view.locked || view.fs == nullptr) {
    return std::unexpected(Refusal{ErrorCode::kLocked, std::string(app::kVaultLocked)});
  }
  platform::Fs& fs = *view.fs;
  std::string lexical = normalize_absolute(path);
  if (lexical.empty()) {
    return std::unexpected(
        Refusal{ErrorCode::kInvalidPath, fmt::format("path must be absolute: {}", path)});
  }
  const std::string real = platform::resolve_path(fs, lexical);
  const auto refused = [&] {
    return std::unexpected(Refusal{ErrorCode::kNotChosen, fmt::format("forbidden path: {}", path)});
  };

  // The first folder that holds the path wins. `reach` is not consulted here: inside these two
  // folders each kind of use is let through without a grant.
  for (const auto& [folder, excluded] :
       {std::pair<std::string_view, std::string_view>(view.vault_root, storage::kVaultHiddenFolder),
        std::pair<std::string_view, std::string_view>(view.themes_dir, {})}) {
    if (std::string root = place_of(fs, folder, excluded, lexical, real); !root.empty()) {
      return inside(std::move(lexical), std::move(root), real);
    }
  }
  using Use = app::FileGrants::Use;
  const auto granted = [&](Use use) {
    // Grants are looked up by the normalised path, not by where its links lead.
    return view.grants != nullptr && view.grants->granted(lexical, use);
  };
  bool chosen = false;
  // A grant covers only its own direction: a path granted for kSave passes kWrite and kLook but
  // not kRead.
  switch (reach) {
    case Reach::kRead:
      chosen = granted(Use::kOpen);
      break;
    case Reach::kWrite:
    case Reach::kCreateNew:
      chosen = granted(Use::kSave);
      break;
    case Reach::kLook:
    case Reach::kOpen:
      chosen = granted(Use::kOpen) || granted(Use::kSave);
      break;
  }
  if (chosen) return outside(std::move(lexical), real);
  if (!scratch_place(fs, view, lexical, real)) return refused();
  // Creating needs only a fitting name; any other use needs the path in scratch_. So the order is
  // a kCreateNew check, the write, created(), and only then a check for reading.
  if (reach != Reach::kCreateNew) {
    std::lock_guard lock(mutex_);
    if (!scratch_.contains(lexical)) return refused();
  }
  return outside(std::move(lexical), real);
}

// REQUIRES: `path` is normalised, since check looks it up in scratch_ in that form. A path that is
// no scratch file is ignored without an error.
void FileGate::created(const GateView& view, const std::string& path, app::FileGrants* grants) {
  if (view.fs == nullptr ||
      !scratch_place(*view.fs, view, path, platform::resolve_path(*view.fs, path))) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    scratch_.insert(path);
  }
  // Runs after the lock is released. Without grants the path is still remembered in scratch_.
  if (grants != nullptr && path.ends_with(".zip")) grants->grant(path, app::FileGrants::Use::kOpen);
}

DialogStart dialog_start(const GateView& view, std::string_view last_pick,
                         std::string_view fallback, std::optional<std::string_view> default_path,
                         bool save) {
  DialogStart start;
  if (view.fs == nullptr) return start;
  platform::Fs& fs = *view.fs;
  if (default_path && !default_path->empty()) {
    const std::string lexical = normalize_absolute(*default_path);
    if (lexical.empty()) {
      // The folder stays empty, so a fallback is chosen below: "notes/a.md" keeps only "a.md".
      start.name = storage::final_name(*default_path);  // a name alone, or a relative path
    } else if (fs.is_dir(lexical)) {
      start.folder = lexical;
    } else {
      // "/v/new.md", when it is no existing folder, gives folder "/v" and name "new.md"; the file
      // need not exist.
      start.folder = storage::parent_path(lexical);
      start.name = storage::final_name(lexical);
    }
  }
  // The last pick allows only that very folder, not those below it, and the themes folder counts
  // only when saving.
  const auto allowed = [&](const std::string& folder) {
    if (folder.empty() || !fs.is_dir(folder)) return false;
    const std::string real = platform::resolve_path(fs, folder);
    return !place_of(fs, view.vault_root, storage::kVaultHiddenFolder, folder, real).empty() ||
           same_folder(fs, last_pick, folder, real) ||
           (save && !place_of(fs, view.themes_dir, "", folder, real).empty());
  };
  if (allowed(start.folder)) return start;
  // An open dialog selects nothing the page named where it did not name the folder.
  if (!save) start.name.clear();
  start.folder.clear();
  // The first candidate that is an existing folder wins; with none the folder stays empty. A save
  // dialog keeps its name here, so a refused "/etc/x.md" may open at the last pick with "x.md"
  // filled in.
  for (const std::string_view candidate :
       {last_pick, std::string_view(view.vault_root), fallback}) {
    std::string folder = normalize_absolute(candidate);
    if (!folder.empty() && fs.is_dir(folder)) {
      start.folder = std::move(folder);
      break;
    }
  }
  return start;
}

}  // namespace quillory::shell

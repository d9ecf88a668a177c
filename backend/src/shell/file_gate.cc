#include "shell/file_gate.h"

#include <fmt/format.h>

#include "app/command_table.h"
#include "platform/app_folders.h"
#include "platform/posix_fs.h"
#include "shell/scope.h"
#include "shell/shell_core.h"
#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

platform::Fs& host_fs() {
  static platform::PosixFs fs;
  return fs;
}

// `path` (normalised) and where it leads both lie in `folder`, and neither in its
// `excluded` sub-folder (a name below it, or empty for none).
bool lies_in(std::string_view folder, std::string_view excluded, const std::string& path,
             const std::string& real) {
  const std::string lexical_folder = normalize_absolute(folder);
  if (lexical_folder.empty()) return false;
  const std::string real_folder = platform::resolve_path(host_fs(), lexical_folder);
  const auto inside = [&](const std::string& root, const std::string& target) {
    return platform::is_within(root, target) &&
           (excluded.empty() || !platform::is_within(platform::join_path(root, excluded), target));
  };
  return inside(lexical_folder, path) && inside(real_folder, real);
}

// Whether `path` (normalised, leading to `real`) names a scratch file of the
// application: directly in the temporary folder, by the name it gives them.
bool scratch_place(const GateView& view, const std::string& path, const std::string& real) {
  const std::string temp = normalize_absolute(view.temp_dir);
  if (temp.empty() || storage::parent_path(path) != temp ||
      storage::parent_path(real) != platform::resolve_path(host_fs(), temp)) {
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
  if (core.host != nullptr) {
    view.locked = core.host->vault_locked();
    view.vault_root = core.host->vault_root();
    view.grants = &core.host->file_grants();
  }
  return view;
}

std::expected<std::string, std::string> vault_file(const GateView& view, std::string_view path) {
  if (view.locked) return std::unexpected(std::string(app::kVaultLocked));
  const std::string lexical = normalize_absolute(path);
  if (lexical.empty()) return std::unexpected(std::string("forbidden path"));
  const std::string real = platform::resolve_path(host_fs(), lexical);
  if (!lies_in(view.vault_root, storage::kVaultHiddenFolder, lexical, real)) {
    return std::unexpected(std::string("forbidden path"));
  }
  return real;
}

std::expected<std::string, std::string> FileGate::check(const GateView& view, std::string_view path,
                                                        Reach reach) {
  if (view.locked) return std::unexpected(std::string(app::kVaultLocked));
  const std::string lexical = normalize_absolute(path);
  if (lexical.empty()) return std::unexpected(fmt::format("path must be absolute: {}", path));
  const std::string real = platform::resolve_path(host_fs(), lexical);
  const auto refused = [&] { return std::unexpected(fmt::format("forbidden path: {}", path)); };

  if (lies_in(view.vault_root, storage::kVaultHiddenFolder, lexical, real) ||
      lies_in(view.themes_dir, {}, lexical, real)) {
    return lexical;
  }
  using Use = app::FileGrants::Use;
  const auto granted = [&](Use use) {
    return view.grants != nullptr && view.grants->granted(lexical, use);
  };
  switch (reach) {
    case Reach::kRead:
      if (granted(Use::kOpen)) return lexical;
      break;
    case Reach::kWrite:
    case Reach::kCreateNew:
      if (granted(Use::kSave)) return lexical;
      break;
    case Reach::kLook:
    case Reach::kOpen:
      if (granted(Use::kOpen) || granted(Use::kSave)) return lexical;
      break;
  }
  if (!scratch_place(view, lexical, real)) return refused();
  if (reach == Reach::kCreateNew) return lexical;
  std::lock_guard lock(mutex_);
  if (scratch_.contains(lexical)) return lexical;
  return refused();
}

void FileGate::created(const GateView& view, const std::string& path, app::FileGrants* grants) {
  if (!scratch_place(view, path, platform::resolve_path(host_fs(), path))) return;
  {
    std::lock_guard lock(mutex_);
    scratch_.insert(path);
  }
  if (grants != nullptr && path.ends_with(".zip")) grants->grant(path, app::FileGrants::Use::kOpen);
}

}  // namespace quillory::shell

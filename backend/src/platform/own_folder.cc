/*
 * Opens, reads and writes parts of a vault's own folder through folder handles, and turns file
 * system failures into OwnPartError. The calls that take a vault and a relative path split off the
 * final name, open its folder with open_own_dir, hold that handle in a DirCloser and pass on to
 * the overload working on an open folder. The vault identity and the database check are built from
 * these same steps. Nothing is kept between calls.
 */
#include "platform/own_folder.h"

#include <fmt/format.h>

#include <random>

#include "platform/app_folders.h"

namespace quillory::platform {
namespace {

// The part at `err.path` that a call refused or failed on, described for the user.
OwnPartError describe(Fs& fs, const FsError& err, bool want_folder) {
  if (err.code == ENOTDIR || err.code == ELOOP || err.code == EISDIR || err.code == EINVAL) {
    // The handle call said only that the name is not what it asked for: which it is,
    // a link or something else, is for the message.
    auto st = fs.lstat(err.path);
    // When the lstat fails too, the type counts as kOther and the part is still refused, under the
    // first error's code.
    const FileType found = st ? st->type : FileType::kOther;
    if (!st || found != (want_folder ? FileType::kDirectory : FileType::kRegular)) {
      // Linux reports ENOTDIR for a link opened with O_DIRECTORY and O_NOFOLLOW, so the code comes
      // from the type found: callers get ELOOP for a link either way.
      return OwnPartError{found == FileType::kSymlink ? ELOOP : err.code,
                          own_part_refusal(err.path, found, want_folder), true};
    }
  }
  // Also reached when the entry turns out to be of the wanted kind: the system's error stands and
  // `refused` stays false.
  return OwnPartError{err.code, fmt::format("{}: {}", err.path, err.message())};
}

// The folder part and the final name of `rel` ("a/b/c" gives "a/b" and "c").
std::pair<std::string_view, std::string_view> split_rel(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  // "settings.json" gives "" and "settings.json"; open_own_dir takes "" as the own folder itself.
  // Both parts are views into `rel`, which must outlive them.
  if (slash == std::string_view::npos) return {std::string_view(), rel};
  return {rel.substr(0, slash), rel.substr(slash + 1)};
}

}  // namespace

std::string own_part_refusal(std::string_view path, FileType found, bool want_folder) {
  if (found == FileType::kSymlink) {
    return fmt::format("{} is a symbolic link: the vault's own folder is never used through a link",
                       path);
  }
  return fmt::format("{} is not a {}: the vault's own folder is left as it is", path,
                     want_folder ? "folder" : "regular file");
}

OwnResult<OpenDir> open_own_dir(Fs& fs, std::string_view vault, std::string_view rel, bool create) {
  // The vault root is the user's: its own failures are the system's text alone.
  const auto root_error = [](const FsError& e) { return OwnPartError{e.code, e.message()}; };
  if (create) {
    if (auto made = fs.create_dirs(vault); !made) return std::unexpected(root_error(made.error()));
  }
  auto root = fs.open_dir(vault);
  if (!root) return std::unexpected(root_error(root.error()));
  DirCloser closer(fs, *root);
  // The own folder's name is part of the walk, so it falls under the same no-link rule as what
  // lies below it: "plugins/x" becomes ".quillory/plugins/x".
  const std::string below =
      rel.empty() ? std::string(kOwnFolderName) : join_path(kOwnFolderName, rel);
  auto dir = fs.open_dir_below(OpenDir{*root, std::string(vault)}, below, create);
  if (!dir) return std::unexpected(describe(fs, dir.error(), true));
  return std::move(*dir);
}

std::optional<OwnPartError> own_file_problem(Fs& fs, const OpenDir& dir, std::string_view name) {
  auto st = fs.lstat_at(dir.handle, name);
  if (!st) {
    // A missing entry is no problem, since a write may create it.
    if (st.error().code == ENOENT) return std::nullopt;
    return describe(fs, FsError{st.error().code, join_path(dir.path, name)}, false);
  }
  if (st->type == FileType::kRegular) return std::nullopt;
  return OwnPartError{st->type == FileType::kSymlink ? ELOOP : EINVAL,
                      own_part_refusal(join_path(dir.path, name), st->type, false), true};
}

OwnResult<std::string> read_own_file(Fs& fs, const OpenDir& dir, std::string_view name,
                                     uint64_t max_bytes) {
  auto text = fs.read_file_at(dir, name, max_bytes);
  if (!text) return std::unexpected(describe(fs, text.error(), false));
  return std::move(*text);
}

OwnResult<void> write_own_file(Fs& fs, const OpenDir& dir, std::string_view name,
                               std::string_view bytes) {
  // A rename would replace a link or a folder's entry there without following it; the
  // rule is that such a part is left alone.
  if (auto problem = own_file_problem(fs, dir, name)) return std::unexpected(std::move(*problem));
  if (auto written = fs.write_atomic_at(dir, name, bytes); !written) {
    return std::unexpected(describe(fs, written.error(), false));
  }
  return {};
}

OwnResult<std::string> read_own_file(Fs& fs, std::string_view vault, std::string_view rel,
                                     uint64_t max_bytes) {
  const auto [folder, name] = split_rel(rel);
  // Reading makes no folder, so a missing folder comes back as an error here, before any read.
  auto dir = open_own_dir(fs, vault, folder, false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  DirCloser closer(fs, dir->handle);
  return read_own_file(fs, *dir, name, max_bytes);
}

OwnResult<void> write_own_file(Fs& fs, std::string_view vault, std::string_view rel,
                               std::string_view bytes) {
  const auto [folder, name] = split_rel(rel);
  auto dir = open_own_dir(fs, vault, folder, true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  DirCloser closer(fs, dir->handle);
  return write_own_file(fs, *dir, name, bytes);
}

OwnResult<VaultIdentity> vault_identity(Fs& fs, std::string_view vault, bool create) {
  constexpr std::string_view kIdFile = "vault-id";
  constexpr size_t kIdDigits = 32;
  // Asked before anything is written: a vault root that does not exist ends here, whereas
  // write_own_file would create it.
  auto root = fs.stat(vault);
  if (!root) return std::unexpected(OwnPartError{root.error().code, root.error().message()});
  auto text = read_own_file(fs, vault, kIdFile, 4096);
  // Only a missing id is made anew; a refused, unreadable or malformed one is never overwritten.
  if (!text && text.error().missing() && create) {
    std::random_device random;
    // Each round adds 32 random bits as eight digits, zero-padded (0x1f gives "0000001f"), so four
    // rounds reach exactly 32.
    std::string id;
    while (id.size() < kIdDigits) id += fmt::format("{:08x}", random());
    if (auto written = write_own_file(fs, vault, kIdFile, id); !written) {
      return std::unexpected(std::move(written.error()));
    }
    text = std::move(id);
  }
  if (!text) return std::unexpected(std::move(text.error()));
  // The match is exact: uppercase digits or a trailing newline make the file invalid.
  const bool hex =
      text->size() == kIdDigits && text->find_first_not_of("0123456789abcdef") == std::string::npos;
  if (!hex) {
    return std::unexpected(OwnPartError{
        EINVAL, fmt::format("{} is not a vault id", join_path(vault_hidden_dir(vault), kIdFile)),
        true});
  }
  return VaultIdentity{std::move(*text), root->inode};
}

std::optional<std::string> own_database_problem(Fs& fs, std::string_view vault,
                                                std::string_view name) {
  auto dir = open_own_dir(fs, vault, "", false);
  if (!dir) {
    // Without an own folder there is no database file to object to.
    if (dir.error().missing()) return std::nullopt;
    return std::move(dir.error().text);
  }
  DirCloser closer(fs, dir->handle);
  // The empty suffix checks the database itself; the first problem found ends the search.
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    if (auto problem = own_file_problem(fs, *dir, std::string(name) + std::string(suffix))) {
      return std::move(problem->text);
    }
  }
  return std::nullopt;
}

}  // namespace quillory::platform

/*
 * Installs a plug-in from a ZIP archive into a vault's plugins folder. The manifest, the required
 * app version and the archive's limits are checked before anything is written. The entries are
 * then unpacked into a hidden staging folder, and only a complete one is renamed to the plug-in's
 * id, so a failed unpacking leaves an installed copy untouched. Failures travel up as message
 * texts, and the install function removes the staging folder for every step that fails after it
 * was made.
 */
#include "archive/plugin_installer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive/archive_text.h"
#include "archive/entry_names.h"
#include "archive/zip_entries.h"
#include "archive/zip_reader.h"
#include "platform/fs.h"
#include "platform/utf8.h"

namespace quillory::archive {
namespace {

constexpr size_t kCopyBufferBytes = 8192;
constexpr char kManifestName[] = "manifest.json";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string overflow_text() { return "zip entry inflates past its recorded size"; }

// Turns the preflight verdict into the installer's own wording. kEmpty is worded as a missing
// manifest because an archive without entries has none; the manifest step, which runs earlier,
// gives the same text.
std::expected<void, std::string> check_limits(const OpenedZip& zip) {
  const Preflight p = preflight_zip(zip.archive.get(), *zip.bytes, false);
  switch (p.verdict) {
    case PreflightVerdict::kOk:
      return {};
    case PreflightVerdict::kInvalidZip:
      return fail("not a valid zip archive: " + p.detail);
    case PreflightVerdict::kEmpty:
      return fail("zip is missing manifest.json at root");
    case PreflightVerdict::kTooManyEntries:
      return fail(fmt::format("plugin zip has more than {} entries", kMaxZipEntries));
    case PreflightVerdict::kZipSlip:
      return fail(p.detail);
    case PreflightVerdict::kTooLarge:
      return fail(fmt::format("plugin zip unpacks to more than {} bytes", kMaxZipTotalBytes));
    case PreflightVerdict::kBombRatio:
      return fail(fmt::format("plugin zip entry {} has a suspicious compression ratio ({}:1)",
                              p.path, p.ratio));
    case PreflightVerdict::kEncrypted:
      return fail("plugin zip holds encrypted entries, which are not supported");
  }
  return {};
}

// Copies the entry into the file `relative` (forward slashes, checked by
// safe_entry_path) below `folder`, whose folders are made on the way and entered
// without following a link.
std::expected<void, std::string> copy_entry(platform::Fs& fs, zip_file_t* file, uint64_t declared,
                                            const platform::OpenDir& folder,
                                            std::string_view relative) {
  // The joined path serves the messages only; the file itself is reached through the folder
  // handles.
  const std::string target = platform::join_path(folder.path, relative);
  const std::string shown = quote_text(target);
  const size_t slash = relative.rfind('/');
  // "lib/a.js" splits into parent "lib" and name "a.js". "main.js" has an empty parent, which
  // stands for `folder` itself.
  const std::string_view parent_rel =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  auto parent = fs.open_dir_below(folder, parent_rel, true);
  if (!parent) {
    return fail(fmt::format("mkdir failed for {}: {}",
                            quote_text(platform::join_path(folder.path, parent_rel)),
                            parent.error().message()));
  }
  platform::DirCloser closer(fs, parent->handle);
  // An archive may name the same file twice; the later entry wins.
  if (auto st = fs.lstat_at(parent->handle, name);
      st && st->type != platform::FileType::kDirectory) {
    (void)fs.remove_at(parent->handle, name, false);
  }
  // The removal above spares folders, so an entry that names an already unpacked folder does not
  // wipe what is in it.
  auto handle = fs.create_new_at(parent->handle, name, std::nullopt);
  if (!handle) {
    return fail(fmt::format("create failed for {}: {}", shown, handle.error().message()));
  }
  // The callback can only answer true or false, so the reason of a failed write is kept here for
  // the kStopped case.
  std::string write_error;
  const EntryStreamResult copied =
      stream_entry(file, declared, kCopyBufferBytes, [&](std::span<const uint8_t> piece) {
        auto w = fs.write(
            *handle, std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        if (!w) write_error = w.error().message();
        return w.has_value();
      });
  // Closed before the status is looked at, so that each return below leaves no open handle. An
  // error from closing is reported only when the copy itself went well, since an earlier error
  // says more.
  auto closed = fs.close(*handle);
  switch (copied.status) {
    case EntryStream::kDone:
      break;
    case EntryStream::kReadFailed:
      return fail(fmt::format("copy failed for {}: {}", shown, copied.error));
    case EntryStream::kOverflow:
      return fail(fmt::format("copy failed for {}: {}", shown, overflow_text()));
    case EntryStream::kStopped:
      return fail(fmt::format("copy failed for {}: {}", shown, write_error));
  }
  if (!closed) return fail(fmt::format("copy failed for {}: {}", shown, closed.error().message()));
  return {};
}

// Unpacks the entries in archive order and stops at the first failure. What was written until then
// stays in `folder`, and the caller removes it.
std::expected<void, std::string> extract_into(platform::Fs& fs, zip_t* archive,
                                              const platform::OpenDir& folder) {
  const zip_int64_t count = libzip().get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Owned by the loop body, so each `continue` and return closes the entry. It is opened before
    // its name is judged, so even a clutter entry that cannot be opened fails the install.
    ZipEntryFile file(libzip().fopen_index(archive, static_cast<uint64_t>(i), 0));
    zip_stat_t st;
    libzip().stat_init(&st);
    if (!file || libzip().stat_index(archive, static_cast<uint64_t>(i), 0, &st) != 0) {
      return fail("failed to read zip entry: " + zip_error_text(archive));
    }
    // A missing name becomes an empty one, which safe_entry_path refuses with its own message.
    const std::string name = st.name != nullptr ? st.name : "";
    if (is_ignorable_zip_entry(name)) continue;
    SafeEntryPath safe = safe_entry_path(name);
    if (!safe.ok()) return fail(std::move(safe.error));
    // Back slashes separate folders in archives made on Windows.
    std::string relative = name;
    // Must come before the split into parts, so that "lib\a.js" becomes a file in the folder "lib"
    // and not one file with a backslash in its name.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Names only: "." steps and empty names drop out, ".." takes back the name
    // before it, and nothing climbs above the plug-in's folder.
    std::vector<std::string_view> parts;
    // safe_entry_path has already refused each name with a ".." component, so the ".." branches
    // are a second guard that holds even if that rule is loosened. "lib/./a.js" gives the parts
    // "lib" and "a.js".
    for (std::string_view part : platform::path_parts(relative)) {
      if (part == ".") continue;
      if (part != "..") {
        parts.push_back(part);
      } else if (parts.empty()) {
        return fail("refusing to extract outside install dir: " + name);
      } else {
        parts.pop_back();
      }
    }
    // A name such as "./" stands for the plug-in's folder itself, which already exists.
    if (parts.empty()) continue;
    std::string clean(parts.front());
    for (size_t k = 1; k < parts.size(); ++k) clean = platform::join_path(clean, parts[k]);
    // Asks the original name, because `clean` has lost its trailing separator: "lib/" is now
    // "lib". Folder entries are made here so that empty folders are kept too.
    if (name.ends_with('/') || name.ends_with('\\')) {
      auto made = fs.open_dir_below(folder, clean, true);
      if (!made) {
        return fail(fmt::format("mkdir failed for {}: {}",
                                quote_text(platform::join_path(folder.path, clean)),
                                made.error().message()));
      }
      (void)fs.close(made->handle);
      continue;
    }
    // Links are left out without an error, so an unpacked plug-in holds only folders and regular
    // files.
    if (zip_entry_is_symlink(archive, static_cast<uint64_t>(i))) continue;
    // st.size is the size the archive records; an entry that yields more ends as an overflow
    // failure.
    if (auto r = copy_entry(fs, file.get(), st.size, folder, clean); !r) return r;
  }
  return {};
}

// A missing or blank minimum accepts each app version. An app equal to the minimum passes, as only
// a lower one is refused: with a minimum of 1.4.0, 1.3.9 fails and 1.4.0 installs.
std::expected<void, std::string> check_app_version(const PluginManifest& m,
                                                   const std::string& app_version) {
  if (!m.min_app_version) return {};
  const std::string minimum(trim_space(*m.min_app_version));
  if (minimum.empty()) return {};
  const auto wanted = parse_plugin_version(minimum);
  if (!wanted)
    return fail(fmt::format("manifest.minAppVersion '{}' is not a valid version", minimum));
  const auto have = parse_plugin_version(app_version);
  if (!have) {
    return fail(fmt::format("app version '{}' is not a valid version (internal)", app_version));
  }
  if (*have < *wanted) {
    return fail(fmt::format(
        "Plugin '{}' requires Quillory >= {}, but this app is {}. Update the app to install.",
        m.name, minimum, app_version));
  }
  return {};
}

// Puts the complete staging folder in place of the plug-in folder, all three names
// in the plugins root `root`. An earlier copy is moved aside first and moved back when
// the new one cannot take its place.
std::expected<void, std::string> swap_in(platform::Fs& fs, const platform::OpenDir& root,
                                         const std::string& staging, const std::string& final_dir,
                                         const std::string& aside) {
  // lstat does not follow links, so a link under the plug-in's name counts as an old copy and is
  // itself moved aside.
  const bool had_old = fs.lstat_at(root.handle, final_dir).has_value();
  if (had_old) {
    // An earlier run may have left a folder under this name, and the rename below does not replace
    // an existing one.
    if (auto r = clear_plugin_dir(fs, root, aside); !r) return r;
    if (auto r = fs.rename_at(root.handle, final_dir, root.handle, aside,
                              platform::RenameMode::kNoReplace);
        !r) {
      return fail("failed to clear existing plugin dir: " + r.error().message());
    }
  }
  // Both names lie in the same folder, so the finished plug-in appears by one rename and is never
  // seen half copied.
  if (auto r = fs.rename_at(root.handle, staging, root.handle, final_dir,
                            platform::RenameMode::kNoReplace);
      !r) {
    // The result of moving the old copy back is ignored; the caller gets the error that caused it.
    if (had_old) {
      (void)fs.rename_at(root.handle, aside, root.handle, final_dir,
                         platform::RenameMode::kNoReplace);
    }
    return fail("failed to create plugin dir: " + r.error().message());
  }
  // The new copy is in place; a leftover old copy is hidden and cleared next time.
  if (had_old) (void)remove_tree(fs, root, aside);
  return {};
}

}  // namespace

// The keys are written in this order, and the path goes out as "installedPath".
void to_json(ipc::OrderedJson& out, const InstalledPlugin& p) {
  out = ipc::OrderedJson::object();
  out["id"] = p.id;
  out["name"] = p.name;
  out["version"] = p.version;
  out["installedPath"] = p.installed_path;
}

std::expected<PluginManifest, std::string> read_plugin_manifest(zip_t* archive) {
  // With flags 0 the whole name must match, case included: "sub/manifest.json" and "Manifest.json"
  // are not found. A missing entry gives a negative index.
  const zip_int64_t index = libzip().name_locate(archive, kManifestName, 0);
  ZipEntryFile file(index < 0 ? nullptr : libzip().fopen_index(archive, index, 0));
  zip_stat_t st;
  libzip().stat_init(&st);
  // The null file is tested first, so stat_index is not called with a negative index. An entry
  // that exists but cannot be opened gets the same message as a missing one.
  if (!file || libzip().stat_index(archive, index, 0, &st) != 0) {
    return fail("zip is missing manifest.json at root");
  }
  std::string text;
  const EntryStreamResult read =
      stream_entry(file.get(), st.size, kCopyBufferBytes, [&](std::span<const uint8_t> piece) {
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
      });
  if (read.status == EntryStream::kOverflow)
    return fail("failed to read manifest.json: " + overflow_text());
  // The callback above always goes on, so what is left here is a failed read.
  if (read.status != EntryStream::kDone) return fail("failed to read manifest.json: " + read.error);
  if (!platform::is_valid_utf8(text)) {
    return fail("failed to read manifest.json: stream did not contain valid UTF-8");
  }
  auto manifest = read_plugin_manifest_json(text);
  if (!manifest) return fail("manifest.json is not valid JSON: " + manifest.error());
  // The id becomes a folder name and part of the hidden staging names, so it must pass both id
  // rules before a caller builds a path from it.
  if (!is_valid_plugin_id(manifest->id)) {
    return fail(
        fmt::format("invalid plugin id '{}': must match {}", manifest->id, kPluginIdPattern));
  }
  if (auto reserved = refuse_reserved_plugin_id(manifest->id); !reserved) {
    return fail(reserved.error());
  }
  if (manifest->name.empty()) return fail("manifest.name is empty");
  if (manifest->version.empty()) return fail("manifest.version is empty");
  return manifest;
}

std::expected<InstalledPlugin, std::string> install_plugin_from_zip(
    platform::Fs& fs, const std::string& zip_path, const std::string& vault_path,
    const std::string& app_version) {
  // The cheap checks come first, and nothing is written to the vault until the plugins root is
  // opened below.
  if (auto st = fs.stat(zip_path); !st || st->type != platform::FileType::kRegular) {
    return fail("zip file does not exist: " + zip_path);
  }
  if (!fs.is_dir(vault_path)) return fail("vault path is not a directory: " + vault_path);
  auto opened = open_zip(fs, zip_path);
  if (!opened) {
    return fail(
        (opened.error().file_failed ? "failed to open zip: " : "not a valid zip archive: ") +
        opened.error().text);
  }
  // Borrowed from `opened`, which has to stay alive until the last entry is unpacked.
  zip_t* archive = opened->archive.get();
  auto manifest = read_plugin_manifest(archive);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  if (auto r = check_app_version(*manifest, app_version); !r) return std::unexpected(r.error());
  if (auto r = check_limits(*opened); !r) return std::unexpected(r.error());

  // Made and entered down from the vault folder without following a link, so nothing
  // lands outside it through one.
  auto root = open_plugins_root(fs, vault_path, true);
  if (!root) return fail("failed to create plugins root: " + root.error().message());
  platform::DirCloser root_closer(fs, root->handle);
  // Hidden names fail the id rule, so the plug-in list never shows these folders.
  const std::string staging = "." + manifest->id + ".staging";
  // For the id "foo" the folders are ".foo.staging" and ".foo.old".
  const std::string aside = "." + manifest->id + ".old";
  const std::string final_dir = platform::join_path(plugins_root(vault_path), manifest->id);
  // A run that was cut short may have left its staging folder; its files must not mix with the new
  // ones.
  if (auto r = clear_plugin_dir(fs, *root, staging); !r) return std::unexpected(r.error());
  if (auto r = fs.create_dir_at(root->handle, staging); !r) {
    return fail("failed to create plugin dir: " + r.error().message());
  }
  // Starts as success and collects the first failure, so that all the steps below share one
  // clean-up instead of returning early.
  std::expected<void, std::string> installed;
  if (auto folder = fs.open_dir_at(root->handle, staging); !folder) {
    installed = fail("failed to create plugin dir: " + folder.error().message());
  } else {
    // Closes the staging folder at the end of this block, before swap_in renames it.
    platform::DirCloser folder_closer(fs, *folder);
    const platform::OpenDir staged{*folder, platform::join_path(root->path, staging)};
    installed = extract_into(fs, archive, staged);
    if (installed) {
      // Checked on the unpacked result: "dist/main.js" does not count, and neither does a main.js
      // that was a link, since links are not unpacked.
      auto main_js = fs.lstat_at(*folder, "main.js");
      if (!main_js || main_js->type != platform::FileType::kRegular) {
        installed = fail("zip did not contain main.js at root");
      }
    }
  }
  if (installed) installed = swap_in(fs, *root, staging, manifest->id, aside);
  if (!installed) {
    (void)remove_tree(fs, *root, staging);
    // When the swap failed, the staging folder still has its own name, so this removal covers that
    // case as well.
    return std::unexpected(installed.error());
  }
  // The path includes the vault's, which need not be valid UTF-8, while the answer is sent as JSON
  // text.
  return InstalledPlugin{manifest->id, manifest->name, manifest->version,
                         platform::utf8_lossy(final_dir)};
}

}  // namespace quillory::archive

// Installing a front-end plug-in into a vault from a ZIP archive on disk.
//
// The archive must hold "manifest.json" and "main.js" at its root. It is judged by
// the same limits as a vault import before anything is written, extracted into a
// hidden staging folder beside the plug-in folders, and swapped in only once it is
// complete, so a failed install (a bad entry, no "main.js", a full disk) leaves an
// earlier copy of the plug-in untouched and working.
//
// Thread rule: blocking file work; no shared state. Installs of the same plug-in are
// not serialised against each other (the front-end runs one at a time).
#pragma once

#include <expected>
#include <string>

#include "archive/libzip.h"
#include "archive/plugin_rules.h"
#include "ipc/value_writer.h"
#include "platform/fs.h"

namespace quillory::archive {

struct InstalledPlugin {
  std::string id;
  std::string name;
  std::string version;
  std::string installed_path;
};

// Keys in the order id, name, version, installedPath.
void to_json(ipc::OrderedJson& out, const InstalledPlugin& plugin);

// The validated manifest at the archive's root.
[[nodiscard]] std::expected<PluginManifest, std::string> read_plugin_manifest(zip_t* archive);

// `app_version` is the application's own version text ("1.0.2").
[[nodiscard]] std::expected<InstalledPlugin, std::string> install_plugin_from_zip(
    platform::Fs& fs, const std::string& zip_path, const std::string& vault_path,
    const std::string& app_version);

}  // namespace quillory::archive

// What may be taken out of a ZIP archive: the clutter that is skipped without notice
// and the names that could land outside the folder an archive is extracted into.
//
// Both rules are pure functions of the entry name's bytes (no case folding, no
// trimming, no Unicode normalisation) and read names the same way on every host, so
// an archive is judged alike wherever it is opened.
//
// This header stays free of <expected> on purpose: the fuzz target compiles these
// rules with clang, whose version here cannot parse libstdc++'s <expected>.
#pragma once

#include <string>
#include <string_view>

namespace quillory::archive {

// True for resource-fork folders, folder-view caches and thumbnail databases left by
// desktop systems ("__MACOSX/...", ".DS_Store", "Thumbs.db", "._x").
bool is_ignorable_zip_entry(std::string_view name);

// The verdict on one entry name. When accepted, `path` is the name itself, unchanged
// (separators, "." components and a trailing separator stay as they were); when
// refused, `error` holds the complete message, which quotes the name.
struct SafeEntryPath {
  std::string_view path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Reads the name as a Windows path (both slashes separate components) and refuses
// empty names, names that are not well-formed UTF-8, absolute names, names with a
// drive or a root, and names with a ".." component anywhere.
SafeEntryPath safe_entry_path(std::string_view name);

// Where an accepted name lands below the target folder: both slashes separate, empty
// and "." components go, one "/" joins the rest. Two entries with one key would
// write the same file ("x/y.md", "x\y.md" and "x//./y.md" all give "x/y.md").
std::string entry_target_key(std::string_view name);

}  // namespace quillory::archive

/*
 * Sweeps away what interrupted runs left, as one pass over the staging folder for directories and
 * one over each folder that receives files for temporary files. Both go through remove_matching,
 * which needs the name and the entry's own type to fit before it removes anything.
 */
#include "publish/publishers/run_leftovers.h"

#include <string>

#include "platform/app_folders.h"
#include "publish/publishers/page_files.h"
#include "publish/publishers/site_index.h"

namespace quillory::publish {
namespace {

// Removes the entries of the folder `dir` (unless it is a link) whose name
// `is_leftover` accepts and whose own type is `type`.
template <class Match>
size_t remove_matching(platform::Fs& fs, const std::string& dir, platform::FileType type,
                       const Match& is_leftover) {
  auto st = fs.lstat(dir);
  // A folder that does not exist yet simply counts as nothing removed.
  if (!st || st->type != platform::FileType::kDirectory) return 0;
  auto entries = fs.list_dir(dir);
  if (!entries) return 0;
  size_t removed = 0;
  for (const platform::DirEntry& e : *entries) {
    if (!is_leftover(e.name)) continue;
    const std::string path = platform::join_path(dir, e.name);
    // The name alone does not decide: a regular file named like a staging folder, or a folder
    // named like a temporary file, stays.
    auto entry = fs.lstat(path);
    if (!entry || entry->type != type) continue;
    // remove_all removes the links it meets inside without entering them.
    const bool gone = type == platform::FileType::kDirectory ? fs.remove_all(path).has_value()
                                                             : fs.remove_file(path).has_value();
    if (gone) ++removed;
  }
  return removed;
}

}  // namespace

size_t remove_run_leftovers(platform::Fs& fs, std::string_view dest, std::string_view manifests) {
  size_t removed = remove_matching(fs, platform::join_path(dest, kStagingDir),
                                   platform::FileType::kDirectory, is_staging_dir_name);
  // remove_matching looks at direct entries only, so each folder has to be named here.
  const std::string folders[] = {std::string(dest), platform::join_path(dest, kSourcesDir),
                                 platform::join_path(dest, "tags"),
                                 platform::join_path(dest, kSiteDataDir), std::string(manifests)};
  for (const std::string& folder : folders) {
    removed += remove_matching(fs, folder, platform::FileType::kRegular,
                               platform::is_write_atomic_temp_name);
  }
  return removed;
}

}  // namespace quillory::publish

// What killed publishing runs leave behind: page folders half built or set aside in
// the destination's ".staging" folder, and the temporary siblings of files being
// replaced in the destination and among the vault's publish manifests. Nothing else
// removes them, and a collection stages every note at once, so one killed run can
// leave thousands of folders.
//
// Thread rule: REQUIRES the run's SiteLock, which keeps every live writer of these
// folders out; whatever matches our names there is then a dead run's.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/fs.h"

namespace quillory::publish {

// Removes, by their name patterns, the staging folders in `dest`/.staging and the
// temporary siblings in `dest`, its ".sources", "tags" and ".quillory" folders and in
// `manifests`. Never enters or follows a symbolic link: a linked folder is passed over
// and a link is never removed. Failures are skipped. Answers how many it removed.
size_t remove_run_leftovers(platform::Fs& fs, std::string_view dest, std::string_view manifests);

}  // namespace quillory::publish

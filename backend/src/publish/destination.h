// Destination checks: the publisher deletes and replaces files in its destination,
// so a destination must never be a folder whose contents matter as a whole (the
// root, a system folder, the home folder, the vault or a folder around it, a
// repository's or the application's internal folder).
//
// Paths are resolved before they are judged: links are followed and "." and ".."
// taken out, so no spelling of a refused folder passes. Nothing is created.
// Thread rule: stateless; reads the file system only to resolve paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ipc/value_writer.h"
#include "platform/fs.h"
#include "publish/settings.h"

namespace quillory::publish {

struct DestinationCheck {
  enum class Kind { kOk, kWarn, kRefuse };
  Kind kind = Kind::kOk;
  std::string message;  // for kWarn and kRefuse
};

// {"kind":"ok"}, or {"kind":"warn"|"refuse","message":...}.
void to_json(ipc::OrderedJson& out, const DestinationCheck& check);

// Judges `dest` as a destination for the vault at `vault` (absolute). The system
// folders are refused with everything below them, except /var/www and the user's
// own tree below the home folder.
DestinationCheck validate_destination(platform::Fs& fs, std::string_view dest,
                                      std::string_view vault);

// Whether Markdown sources are copied beside the pages: `export_source_markdown` when
// set, else whether `dest` or a folder above it holds an entry ".git".
bool should_export_sources(platform::Fs& fs, const LocalHtmlSettings& settings,
                           std::string_view dest);

}  // namespace quillory::publish

// Handing a folder to the desktop: the user's default handler for folders (a file
// manager) opens it, found and started through GIO without a shell, and the caller
// does not wait for it to end.
//
// Thread rule: may be called from any thread; no GLib main loop is needed.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace quillory::platform {

// Opens `folder` (an absolute path) in something of the user's: the seam for tests,
// which hand in a recorder instead.
using FolderOpener = std::function<std::expected<void, std::string>(std::string_view folder)>;

// Starts the default handler of the folder's file URI and returns once it is
// started. Fails with "cannot open {uri}: {reason}" when no handler is set or it
// cannot be started.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(std::string_view folder);

}  // namespace quillory::platform

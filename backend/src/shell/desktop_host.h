// The application behind the window: start-up state, commands, images and menu
// events, offered to the shell as a ShellHost.
#pragma once

#include <memory>
#include <ostream>

#include "app/app_handle.h"
#include "platform/fs.h"
#include "shell/shell_host.h"

namespace quillory::shell {

// Runs the application's start-up (folders, settings, storage backend, shared state)
// for the window whose handle is `handle`, on the host's file system `fs`; `err`
// receives the start-up lines meant for the user. REQUIRES: `fs` and `handle` outlive
// the host.
std::unique_ptr<ShellHost> open_desktop_host(platform::Fs& fs, app::AppHandle& handle,
                                             std::ostream& err);

}  // namespace quillory::shell

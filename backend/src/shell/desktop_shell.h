// The desktop window: one GTK window holding the WebKit web view that shows the
// embedded front-end, the IPC bridge between the page and the application, the URI
// schemes, the framework plug-ins the page may call, keyboard accelerators for the
// menu ids, and the close and exit path.
//
// Thread rule: construct and run on the main thread after gtk_init; handle() may be
// used from any thread once run() has started.
#pragma once

#include <memory>
#include <string>

#include "app/app_handle.h"
#include "platform/fs.h"
#include "shell/app_config.h"
#include "shell/shell_host.h"

namespace quillory::shell {

// The user's folders as the desktop names them (XDG).
struct ShellFolders {
  std::string home;
  std::string config_home;  // roaming application data
  std::string data_home;
  std::string cache_home;
  std::string documents;
  std::string downloads;
  std::string pictures;
  std::string desktop;
  std::string temp;
};

// Reads the folders from the environment through GLib; the temporary folder is
// checked through `fs`.
ShellFolders find_shell_folders(platform::Fs& fs);

// The product's own folder under the roaming application data ("debug.log" lives
// there); the temporary folder's when no roaming folder is known.
std::string product_log_folder(const ShellFolders& folders);

// Hooks for the end-to-end tests; all empty or off in normal use.
struct ShellOptions {
  std::string test_page_dir;    // the app origin serves this folder instead of the table
  std::string screenshot_path;  // a PNG of the page is written here before exiting
  // WebDriver (WebKitWebDriver) may drive the window; the window then opens only when
  // its session asks for it. Set by the "--automation" switch, never by default.
  bool automation = false;
};

struct ShellCore;

class DesktopShell {
 public:
  // REQUIRES: `fs` (the host's file system, as the application behind the window
  // uses it) outlives the shell.
  DesktopShell(platform::Fs& fs, AppConfig config, ShellFolders folders, ShellOptions options);
  ~DesktopShell();
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // The application handle commands receive: events to and from the page, exit.
  app::AppHandle& handle();

  // Opens the window and runs the event loop until the application exits; answers
  // the exit code. REQUIRES: `host` outlives the call.
  int run(ShellHost& host);

 private:
  std::unique_ptr<ShellCore> core_;
};

}  // namespace quillory::shell

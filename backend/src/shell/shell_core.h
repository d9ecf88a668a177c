// Internal to the shell: the state shared by the window, the IPC bridge, the URI
// schemes and the plug-ins.
//
// Thread rule: GTK and WebKit objects are touched on the main thread only; other
// threads reach it through run_on_main. Members marked "any thread" are safe
// everywhere.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.h"
#include "app/dispatch.h"
#include "shell/app_config.h"
#include "shell/bridge_body.h"
#include "shell/desktop_shell.h"
#include "shell/file_gate.h"
#include "shell/scope.h"
#include "shell/shell_host.h"

namespace quillory::shell {

using app::kAppOrigin;
// The event the page receives when the user asks to close the window.
inline constexpr std::string_view kCloseRequestedEvent = "quillory://close-requested";
// The page's answer to it when it asks the user before quitting.
inline constexpr std::string_view kCloseHeldEvent = "quillory://close-held";
// The page says that from now on it takes the window's keys itself.
inline constexpr std::string_view kKeysTakenEvent = "quillory://keys-taken";
// The page asks for a page it wrote to be printed ({path}); the answer says how
// that ended ({path, outcome: "printed" | "cancelled" | "failed", message}).
inline constexpr std::string_view kPrintEvent = "quillory://print";
inline constexpr std::string_view kPrintFinishedEvent = "quillory://print-finished";

// Whether `uri` is a page of the application: its origin, then nothing or a path,
// query or fragment.
bool is_app_address(std::string_view uri);

// Runs `fn` on the main loop (at once when already there).
void run_on_main(std::function<void()> fn);

// Answers for plug-in calls: a JSON value (its binary nodes sent as bytes), or a
// rejection with a message text and its code (message when the call names none).
app::Answer ok_answer(ipc::OrderedJson value);
app::Answer error_answer(std::string_view message, ipc::ErrorCode code = ipc::ErrorCode::kOther);
app::Answer error_answer(const ipc::Refusal& refusal);

struct ShellCore final : app::AppHandle {
  ShellCore(platform::Fs& fs, AppConfig config, ShellFolders folders, ShellOptions options);

  void emit(std::string_view event, const ipc::OrderedJson& payload) override;
  uint64_t listen(std::string_view event,
                  std::function<void(const ipc::Json& payload)> handler) override;
  void unlisten(uint64_t id) override;
  void exit(int code) override;

  // Main thread. Sends `event` to the page; `on_count` learns how many page listeners
  // took it (-1 when the page could not be reached).
  void emit_to_page(std::string_view event, const std::string& payload_json,
                    std::function<void(int)> on_count = {});
  // Main thread. An event the page emitted: to the application's listeners, then
  // back to the page's own.
  void deliver_page_event(const std::string& event, const ipc::Json& payload);
  // Main thread. Leaves the event loop with `code` after the current main-loop work.
  void request_exit(int code);
  // Main thread. The current size, position and state of the window, stored.
  void save_window_state_now();
  void restore_window_state();

  // Constant after construction (any thread).
  platform::Fs& fs;  // the host's, shared with the application behind the window
  const AppConfig config;
  const ShellFolders folders;
  const ShellOptions options;
  const std::string app_data_dir;
  const std::string window_state_path;
  FileGate file_gate;  // any thread (own mutex)
  const UrlScope http_scope;
  const std::regex shell_open_pattern;

  // Main thread only.
  ShellHost* host = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool close_pending = false;
  // While a close is pending: the timer that asks the page whether it still answers,
  // and when the question now on its way was asked (g_get_monotonic_time(); 0: none).
  guint close_heartbeat = 0;
  gint64 page_asked_at = 0;
  bool unanswered_logged = false;
  int exit_code = 0;
  bool first_paint_logged = false;
  // The window's key events from its creation until the page takes keys (copies, in
  // the order they came), and whether it does yet.
  std::vector<GdkEvent*> held_keys;
  bool page_takes_keys = false;
  std::string bridge_token;  // only the page's client holds it; set with the bridge
  HeldAnswers held_answers{60 * G_USEC_PER_SEC};  // long answers the page has yet to take
  // The folder of the user's last answer in a file dialog of this run (a folder picked,
  // else the answer's folder); empty before the first. Where the next dialog may start.
  std::string last_pick;

  std::atomic<bool> exiting{false};  // any thread

 private:
  struct Listener {
    std::string event;
    std::function<void(const ipc::Json&)> handler;
  };
  std::mutex listeners_mutex_;
  std::map<uint64_t, Listener> listeners_;  // guarded by listeners_mutex_
  uint64_t next_listener_ = 1;              // guarded by listeners_mutex_
};

// Main thread. Prints the payload's `html` page through the system's print dialog,
// from a temporary file removed when the job ends; the page hears the outcome
// ({outcome, message}) as kPrintFinishedEvent.
void print_page(ShellCore& core, const ipc::Json& payload);
// Installs the page's client object, which calls through serve_bridge_request.
void install_bridge(ShellCore& core, WebKitUserContentManager* manager);
// A request on the app scheme under "/.bridge/"; `path` is what follows that.
void serve_bridge_request(ShellCore& core, WebKitURISchemeRequest* request, std::string_view path);
// Registers the app, "qly-img" and "asset" schemes on `context`.
void register_schemes(ShellCore& core, WebKitWebContext* context);
// A permitted "plugin:NAME|CMD" call; `reply` answers it exactly once.
void handle_plugin_call(ShellCore& core, std::string_view plugin, std::string_view command,
                        const ipc::Json& args, app::Resolver reply);

}  // namespace quillory::shell

#include "shell/desktop_shell.h"

#include <cairo.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "platform/app_folders.h"
#include "shell/plugins.h"
#include "shell/shell_core.h"
#include "shell/window_state.h"

namespace quillory::shell {
namespace {

// While the page closes, the shell asks it this often whether it still answers. It
// never exits by itself while the page's process lives: a page that answers late is
// only slow (its flush may wait seconds on a busy database, and on a loaded machine
// its thread may not run for seconds), and exiting then would lose the text it
// writes. A page whose process has gone is closed without at once; one that has left
// a question unanswered for kUnansweredMs (its script hangs) when the user closes the
// window again.
constexpr guint kHeartbeatMs = 500;
constexpr gint64 kUnansweredMs = 5000;

std::string dir_or(const char* dir, const std::string& fallback) {
  return dir != nullptr && dir[0] != '\0' ? std::string(dir) : fallback;
}

struct MenuAccelerator {
  const char* id;
  guint key;
  GdkModifierType modifiers;
};

constexpr MenuAccelerator kAccelerators[] = {
    {"close-tab", GDK_KEY_w, GDK_CONTROL_MASK},
    {"graceful-quit", GDK_KEY_q, GDK_CONTROL_MASK},
    {"preferences", GDK_KEY_comma, GDK_CONTROL_MASK},
    {"paste-plain", GDK_KEY_v, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
};

// The menu id a key press stands for, if any. A layout whose letters are not
// Latin still has the Latin letters in its first group, where GTK's own
// accelerators find them too.
const char* menu_id_for_key(const GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  guint keyvals[2] = {gdk_keyval_to_lower(event->keyval), 0};
  guint first_group = 0;
  if (gdk_keymap_translate_keyboard_state(
          gdk_keymap_get_for_display(gdk_window_get_display(event->window)),
          event->hardware_keycode, static_cast<GdkModifierType>(event->state), 0, &first_group,
          nullptr, nullptr, nullptr)) {
    keyvals[1] = gdk_keyval_to_lower(first_group);
  }
  for (const MenuAccelerator& a : kAccelerators) {
    if (a.modifiers == mods && (a.key == keyvals[0] || a.key == keyvals[1])) return a.id;
  }
  return nullptr;
}

// The window's shortcuts go to the page first, behind every key typed before
// them: a shortcut the toolkit took at once while earlier keys were still on
// their way to the page (Ctrl+Q right after typing) would act before those keys
// arrived, and they would be lost. The page handles its shortcuts itself; a key
// it leaves alone comes back to the window unhandled, and only then raises the
// menu event.
gboolean on_key_the_page_left(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const char* id = menu_id_for_key(event);
  if (id == nullptr || core.host == nullptr) return FALSE;
  core.host->menu_event(id);
  return TRUE;
}

// Nothing in the page takes a key before its script runs, which on a busy machine
// may be seconds after the window shows: a key typed then would be gone. So the
// window keeps its key events (presses and releases) from its creation until the
// page says it takes them, then hands them over in the order they came, each on the
// toolkit's own road to the page. The page keeps them in turn until the note can.
gboolean on_key_before_the_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.page_takes_keys) return FALSE;
  core.held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return TRUE;
}

void hand_keys_to_page(ShellCore& core) {
  if (core.page_takes_keys) return;
  core.page_takes_keys = true;
  std::vector<GdkEvent*> held;
  held.swap(core.held_keys);
  if (!held.empty()) spdlog::info("the page takes keys: {} key events held for it", held.size());
  // Handed over here, at once: a key that comes meanwhile waits in the toolkit's queue.
  for (GdkEvent* event : held) {
    if (core.window != nullptr) gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

void flush_and_exit(ShellCore& core) {
  if (core.exiting) return;
  if (core.host != nullptr) core.host->flush();
  core.request_exit(0);
}

void stop_heartbeat(ShellCore& core) {
  if (core.close_heartbeat != 0) g_source_remove(core.close_heartbeat);
  core.close_heartbeat = 0;
}

// How long the question now on its way to the page has waited, in ms (0: none). A
// question is asked only when the shell's own thread runs, so a moment the shell
// itself was held up never counts against the page.
gint64 unanswered_ms(const ShellCore& core) {
  return core.page_asked_at == 0 ? 0 : (g_get_monotonic_time() - core.page_asked_at) / 1000;
}

// One beat while the page closes: asks the page again once it has answered.
gboolean on_close_heartbeat(gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.view == nullptr) return G_SOURCE_CONTINUE;
  if (core.page_asked_at != 0) {
    const gint64 silent_ms = unanswered_ms(core);
    if (silent_ms >= kUnansweredMs && !core.unanswered_logged) {
      core.unanswered_logged = true;
      spdlog::warn(
          "the page has not answered for {} ms while closing; closing the window again closes "
          "it without the page",
          silent_ms);
    }
    return G_SOURCE_CONTINUE;
  }
  core.page_asked_at = g_get_monotonic_time();
  // The smallest script: it runs only when the page's own thread is free to run it.
  webkit_web_view_evaluate_javascript(
      core.view, "0", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer d) {
        auto& c = *static_cast<ShellCore*>(d);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // A failure is no answer: the page's process has gone, which ends the close by
        // itself (on_web_process_gone).
        if (value != nullptr) {
          c.page_asked_at = 0;
          c.unanswered_logged = false;
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
      },
      &core);
  return G_SOURCE_CONTINUE;
}

// The user (or, for a view driven by WebDriver, the session) asked to close the
// window; answers whether the window must stay open for now.
bool request_close(ShellCore& core) {
  if (core.exiting) return false;
  const bool again = core.close_pending;
  if (again && unanswered_ms(core) >= kUnansweredMs) {
    spdlog::warn("closed again while the page has not answered for {} ms; exiting without it",
                 unanswered_ms(core));
    flush_and_exit(core);
    return true;
  }
  core.close_pending = true;
  if (!again) {
    stop_heartbeat(core);
    core.close_heartbeat = g_timeout_add(kHeartbeatMs, on_close_heartbeat, &core);
  }
  // The page writes out pending changes and calls quit_app, or keeps the window while
  // it asks the user (close-held). A page without a close listener closes at once. A
  // second request while the first is pending goes to the page again: should the
  // page's "keep the window" have been lost, the user can still close.
  core.emit_to_page(kCloseRequestedEvent, "null", [&core, again](int listeners) {
    if (listeners <= 0) {
      flush_and_exit(core);
      return;
    }
    if (again || !core.close_pending) return;  // the page already said it keeps the window
    spdlog::info("the page closes the window: it writes what waits first");
  });
  return true;
}

// The page's process ended (it crashed, or was killed): nothing more comes from the
// page, so a close it was asked for goes on without it.
void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  // No page will take the keys now: the window's own shortcuts (Ctrl+Q) work again.
  hand_keys_to_page(core);
  if (!core.close_pending) return;
  spdlog::warn("the page's process ended while closing; exiting without it");
  flush_and_exit(core);
}

// The page answered a close request by asking the user (text it could not write):
// the window stays until the page quits, and a later close asks the page again.
void hold_close(ShellCore& core) {
  if (!core.close_pending) return;
  spdlog::info("the page keeps the window open");
  stop_heartbeat(core);
  core.close_pending = false;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  return request_close(*static_cast<ShellCore*>(data)) ? TRUE : FALSE;
}

// The window stays on the application's pages: links to elsewhere go to the system
// browser through the link router, and nothing else may take the window, or a frame
// in it, to another address. A page elsewhere would still be shown in the window the
// user trusts, and the schemes would serve it. New windows are refused as well.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && is_app_address(uri)) return FALSE;
    spdlog::warn("refused to leave the application for {}", uri != nullptr ? uri : "(none)");
  } else {
    spdlog::warn("refused to open a new window");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// What the web view's own menu may offer: editing the text under the pointer (a
// field's, the editor's). Going back, forward or reloading, opening or saving links
// and images, and the inspector are a browser's, not the application's.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
      return true;
    default:
      return false;
  }
}

// The page opens its own menus and leaves the web view's to text it edits; this keeps
// that menu to its editing items (separators only between them) and shows none when
// nothing is left.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  std::vector<WebKitContextMenuItem*> kept;
  for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(at->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator ? !kept.empty() && !webkit_context_menu_item_is_separator(kept.back())
                  : is_editing_action(webkit_context_menu_item_get_stock_action(item))) {
      kept.push_back(WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
  }
  if (!kept.empty() && webkit_context_menu_item_is_separator(kept.back())) {
    g_object_unref(kept.back());
    kept.pop_back();
  }
  webkit_context_menu_remove_all(menu);
  for (WebKitContextMenuItem* item : kept) {
    webkit_context_menu_append(menu, item);
    g_object_unref(item);
  }
  return kept.empty() ? TRUE : FALSE;
}

void keep_window_on_app(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

std::string js_string(std::string_view text) { return ipc::OrderedJson(std::string(text)).dump(); }

// Builds the window around a new web view showing the application; a view for a
// WebDriver session must be marked as such when it is made.
void open_window(ShellCore& core, bool for_automation) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(core, manager);
  core.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager",
      manager, "is-controlled-by-automation", for_automation, nullptr));
  g_object_unref(manager);
  keep_window_on_app(core.view);
  WebKitSettings* settings = webkit_web_view_get_settings(core.view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  watch_file_drops(core.view);

  core.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(core.window), core.config.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(core.window), core.config.window.width,
                              core.config.window.height);
  core.restore_window_state();
  gtk_container_add(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));

  core.page_takes_keys = false;
  g_signal_connect(core.window, "key-press-event", G_CALLBACK(on_key_before_the_page), &core);
  g_signal_connect(core.window, "key-release-event", G_CALLBACK(on_key_before_the_page), &core);
  // After the window's own handling, which hands the key to the page first.
  g_signal_connect_after(core.window, "key-press-event", G_CALLBACK(on_key_the_page_left), &core);

  g_signal_connect(core.window, "delete-event", G_CALLBACK(on_delete_event), &core);
  g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &core);
  // A WebDriver session closes its window through the view. Other views ignore the
  // request, which page script could make too (window.close()).
  if (for_automation) {
    g_signal_connect(core.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       request_close(*static_cast<ShellCore*>(data));
                     }),
                     &core);
  }
  g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& c = *static_cast<ShellCore*>(data);
                     c.window = nullptr;
                     c.view = nullptr;
                     if (!c.exiting.exchange(true)) gtk_main_quit();
                   }),
                   &core);

  const std::string start = std::string(kAppOrigin) + "/";
  webkit_web_view_load_uri(core.view, start.c_str());
  gtk_widget_show_all(core.window);
  gtk_widget_grab_focus(GTK_WIDGET(core.view));
}

// The session's one window: a second request (a new window or tab) is refused,
// since the application has one window only.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.window != nullptr || core.exiting) {
    spdlog::warn("a WebDriver session asked for a second window; refused");
    return nullptr;
  }
  open_window(core, /*for_automation=*/true);
  return core.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  spdlog::info("WebDriver session {} started", webkit_automation_session_get_id(session));
  // The driver matches its browserName and browserVersion capabilities against these.
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(core.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &core);
}

}  // namespace

ShellFolders find_shell_folders(platform::Fs& fs) {
  ShellFolders f;
  f.home = g_get_home_dir();
  f.config_home = g_get_user_config_dir();
  f.data_home = g_get_user_data_dir();
  f.cache_home = g_get_user_cache_dir();
  f.documents = dir_or(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), f.home + "/Documents");
  f.downloads = dir_or(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), f.home + "/Downloads");
  f.pictures = dir_or(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES), f.home + "/Pictures");
  f.desktop = dir_or(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP), f.home + "/Desktop");
  f.temp = platform::temp_dir(fs).value_or("/tmp");
  return f;
}

std::string product_log_folder(const ShellFolders& folders) {
  const std::string base = folders.config_home.empty() ? folders.temp : folders.config_home;
  return base + "/Quillory";
}

bool is_app_address(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

app::Answer ok_answer(ipc::OrderedJson value) { return app::answer_ok(std::move(value)); }

app::Answer error_answer(std::string_view message, ipc::ErrorCode code) {
  return {false,
          ipc::OrderedJson(std::string(message))
              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
          {},
          code};
}

app::Answer error_answer(const ipc::Refusal& refusal) {
  return error_answer(refusal.text, refusal.code);
}

ShellCore::ShellCore(platform::Fs& fs_in, AppConfig config_in, ShellFolders folders_in,
                     ShellOptions options_in)
    : fs(fs_in),
      config(std::move(config_in)),
      folders(std::move(folders_in)),
      options(std::move(options_in)),
      app_data_dir(folders.config_home + "/" + config.identifier),
      window_state_path(app_data_dir + "/" + std::string(kWindowStateFile)),
      http_scope(config.http_scope),
      shell_open_pattern(config.shell_open_pattern) {}

void ShellCore::emit(std::string_view event, const ipc::OrderedJson& payload) {
  auto text = ipc::encode_compact(payload);
  if (!text) return;
  run_on_main(
      [this, name = std::string(event), json = std::move(*text)] { emit_to_page(name, json); });
}

uint64_t ShellCore::listen(std::string_view event,
                           std::function<void(const ipc::Json& payload)> handler) {
  std::lock_guard lock(listeners_mutex_);
  const uint64_t id = next_listener_++;
  listeners_.emplace(id, Listener{std::string(event), std::move(handler)});
  return id;
}

void ShellCore::unlisten(uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void ShellCore::exit(int code) {
  run_on_main([this, code] { request_exit(code); });
}

void ShellCore::emit_to_page(std::string_view event, const std::string& payload_json,
                             std::function<void(int)> on_count) {
  if (view == nullptr) {
    if (on_count) on_count(-1);
    return;
  }
  // The client's event sink (frontend/src/platform/bridgeHandles.ts).
  const std::string script = "window.__QUILLORY_EVENTS__ ? window.__QUILLORY_EVENTS__(" +
                             js_string(event) + ", " + payload_json + ") : -1";
  auto* callback = on_count ? new std::function<void(int)>(std::move(on_count)) : nullptr;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(int)>> cb(static_cast<std::function<void(int)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        int count = -1;
        if (value != nullptr) {
          if (jsc_value_is_number(value)) count = jsc_value_to_int32(value);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        if (cb) (*cb)(count);
      },
      callback);
}

void ShellCore::deliver_page_event(const std::string& event, const ipc::Json& payload) {
  std::vector<std::function<void(const ipc::Json&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event == event) handlers.push_back(listener.handler);
    }
  }
  for (const auto& handler : handlers) handler(payload);
  // A payload read from a page is valid UTF-8, so it always has a text; its bytes
  // (a binary value) go back as the array of numbers the page sent.
  auto text = ipc::encode_compact(payload);
  if (text) emit_to_page(event, *text);
}

void ShellCore::request_exit(int code) {
  if (exiting.exchange(true)) return;
  exit_code = code;
  stop_heartbeat(*this);
  save_window_state_now();
  if (options.screenshot_path.empty() || view == nullptr) {
    // Deferred, so that the call that asked for the exit is answered first.
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& core = *static_cast<ShellCore*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (surface != nullptr) {
          cairo_surface_write_to_png(surface, core.options.screenshot_path.c_str());
          cairo_surface_destroy(surface);
        } else {
          spdlog::warn("screenshot failed: {}", error != nullptr ? error->message : "unknown");
        }
        if (error != nullptr) g_error_free(error);
        gtk_main_quit();
      },
      this);
}

void ShellCore::save_window_state_now() {
  if (window == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(window);
  const GdkWindowState flags = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  WindowState state;
  const bool maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  // A maximised window keeps the size it had before, so un-maximising after the next
  // start restores it.
  gtk_window_get_size(GTK_WINDOW(window), &state.width, &state.height);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  state.x = x;
  state.y = y;
  state.maximized = maximized;
  state.fullscreen = fullscreen;
  (void)fs.create_dirs(app_data_dir);
  auto saved = save_window_state(fs, window_state_path, config.window.label, state);
  if (!saved) spdlog::warn("cannot store the window state: {}", saved.error());
}

void ShellCore::restore_window_state() {
  auto state = load_window_state(fs, window_state_path, config.window.label);
  if (!state) return;
  gtk_window_resize(GTK_WINDOW(window), state->width, state->height);
  if (state->x && state->y) gtk_window_move(GTK_WINDOW(window), *state->x, *state->y);
  if (state->maximized) gtk_window_maximize(GTK_WINDOW(window));
  if (state->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
}

DesktopShell::DesktopShell(platform::Fs& fs, AppConfig config, ShellFolders folders,
                           ShellOptions options)
    : core_(std::make_unique<ShellCore>(fs, std::move(config), std::move(folders),
                                        std::move(options))) {}

DesktopShell::~DesktopShell() = default;

app::AppHandle& DesktopShell::handle() { return *core_; }

int DesktopShell::run(ShellHost& host) {
  ShellCore& core = *core_;
  core.host = &host;

  // The page may keep the window open while it asks the user before quitting.
  const uint64_t held =
      core.listen(kCloseHeldEvent, [&core](const ipc::Json&) { hold_close(core); });
  const uint64_t print =
      core.listen(kPrintEvent, [&core](const ipc::Json& payload) { print_page(core, payload); });
  const uint64_t keys =
      core.listen(kKeysTakenEvent, [&core](const ipc::Json&) { hand_keys_to_page(core); });

  WebKitWebContext* context = webkit_web_context_get_default();
  register_schemes(core, context);
  if (core.options.automation) {
    // A WebDriver session asks for the window; until then there is none.
    spdlog::warn("automation allowed: the window opens when a WebDriver session asks for it");
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &core);
  } else {
    open_window(core, /*for_automation=*/false);
  }

  gtk_main();

  if (core.window != nullptr) {
    gtk_widget_destroy(core.window);
    core.window = nullptr;
    core.view = nullptr;
  }
  core.unlisten(held);
  core.unlisten(print);
  core.unlisten(keys);
  for (GdkEvent* event : core.held_keys) gdk_event_free(event);
  core.held_keys.clear();
  core.host = nullptr;
  return core.exit_code;
}

}  // namespace quillory::shell

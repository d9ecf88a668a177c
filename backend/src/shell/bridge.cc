// The IPC bridge: the client object injected into the page and the script message
// handler that receives its calls.
//
// Each call arrives as one JSON text; its answer goes back through the message's
// reply as {"ok":true,"value":V} or {"ok":false,"error":E}, which the client turns
// into a resolved or rejected promise. Answers may come from worker threads; they are
// moved to the main loop, the only place where the reply may be used.
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ipc/json_text.h"
#include "shell/shell_core.h"

namespace quillory::shell {
namespace {

constexpr char kHandlerName[] = "quillory";

// Runs in the top frame of app pages before any page script. The object is frozen
// and not writable, so page code cannot replace the bridge that plug-ins rely on.
constexpr char kClientScript[] = R"JS((() => {
  if (window.__QUILLORY__) return;
  const port = window.webkit.messageHandlers.quillory;
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => port.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
  const bytesOf = (value) => {
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (ArrayBuffer.isView(value)) {
      return Array.from(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
    }
    return null;
  };
  const api = {
    invoke(cmd, args) {
      const raw = bytesOf(args);
      if (raw) return post({ kind: 'invoke', cmd: String(cmd), raw });
      return post({ kind: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
      const id = nextId++;
      listeners.set(id, { event: String(event), handler });
      return Promise.resolve(id);
    },
    unlisten(id) {
      listeners.delete(id);
      return Promise.resolve();
    },
    emit(event, payload) {
      return api.invoke('plugin:event|emit', {
        event: String(event), payload: payload === undefined ? null : payload });
    },
  };
  Object.defineProperty(api, '_dispatch', {
    value(event, payload) {
      let count = 0;
      for (const [id, entry] of [...listeners]) {
        if (entry.event !== event) continue;
        count++;
        try { entry.handler(payload); } catch (error) { console.error(error); }
      }
      return count;
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, '__QUILLORY__', { value: api, writable: false, configurable: false });
  requestAnimationFrame(() => requestAnimationFrame(() => {
    port.postMessage(JSON.stringify({ kind: 'painted' })).catch(() => {});
  }));
})();)JS";

// One pending reply. The reply and the script context are used and released on the
// main thread only; an answer from any thread is moved there first.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void send(const app::Answer& answer) {
    const std::string_view head =
        answer.ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    std::string text;
    text.reserve(head.size() + answer.json.size() + 1);
    text.append(head).append(answer.json).push_back('}');
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

app::Resolver make_resolver(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  // Holding the reply in a shared pointer lets the last copy of the resolver release
  // it; WebKit answers a reply that is dropped unanswered with an error of its own.
  return [pending](app::Answer answer) mutable {
    run_on_main([pending = std::move(pending), answer = std::move(answer)]() mutable {
      pending->send(answer);
      pending.reset();
    });
  };
}

bool from_app_origin(const ShellCore& core) {
  if (core.view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(core.view);
  if (uri == nullptr) return false;
  const std::string_view text(uri);
  return text.starts_with(kAppOrigin) &&
         (text.size() == kAppOrigin.size() || text[kAppOrigin.size()] == '/');
}

double ms_since_process_start() {
  // Field 22 of /proc/self/stat is the start time in clock ticks since boot.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) start_ticks = std::stoull(field);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void handle_invoke(ShellCore& core, ipc::Json& message, app::Resolver resolve) {
  auto cmd_it = message.find("cmd");
  if (cmd_it == message.end() || !cmd_it->is_string()) {
    resolve(error_answer("invalid IPC message: missing command name"));
    return;
  }
  const std::string cmd = cmd_it->get<std::string>();
  if (!from_app_origin(core)) {
    resolve(error_answer(fmt::format("Command {} not allowed by ACL", cmd)));
    return;
  }
  if (auto refusal = refuse_key(core.config, cmd)) {
    resolve(error_answer(*refusal));
    return;
  }
  ipc::Payload payload;
  if (auto raw = message.find("raw"); raw != message.end()) {
    auto bytes = ipc::read_bytes(*raw);
    if (!bytes) {
      resolve(error_answer(bytes.error()));
      return;
    }
    payload.raw = std::move(*bytes);
  } else if (auto args = message.find("args"); args != message.end()) {
    payload.json = std::move(*args);
  } else {
    payload.json = ipc::Json::object();
  }

  constexpr std::string_view kPlugin = "plugin:";
  if (std::string_view(cmd).starts_with(kPlugin)) {
    const std::string_view rest = std::string_view(cmd).substr(kPlugin.size());
    const size_t bar = rest.find('|');
    handle_plugin_call(core, rest.substr(0, bar), rest.substr(bar + 1), payload.json,
                       std::move(resolve));
    return;
  }
  // The host drops the resolver for a name it does not know, so a copy answers.
  app::Resolver fallback = resolve;
  if (core.host == nullptr || !core.host->dispatch(cmd, std::move(payload), std::move(resolve))) {
    fallback(error_answer(fmt::format("Command {} not found", cmd)));
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  app::Resolver resolve = make_resolver(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    resolve(error_answer("invalid IPC message: expected a JSON text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  ipc::ParsedJson parsed = ipc::parse_json(text);
  g_free(text);
  if (!parsed.error.empty()) {
    resolve(error_answer("invalid IPC message: " + parsed.error));
    return TRUE;
  }
  ipc::Json& message = parsed.value;
  if (!message.is_object()) {
    resolve(error_answer("invalid IPC message: expected a JSON object"));
    return TRUE;
  }
  // A kind that is not a text is refused like an unknown one (nlohmann's `value`
  // would throw here, on the main loop).
  auto kind_it = message.find("kind");
  const std::string kind =
      kind_it != message.end() && kind_it->is_string() ? kind_it->get<std::string>() : "";
  if (kind == "invoke") {
    handle_invoke(core, message, std::move(resolve));
  } else if (kind == "painted") {
    if (!core.first_paint_logged && from_app_origin(core)) {
      core.first_paint_logged = true;
      spdlog::info("first paint {:.0f} ms after process start", ms_since_process_start());
    }
    resolve(ok_answer(nullptr));
  } else {
    resolve(error_answer(fmt::format("invalid IPC message kind \"{}\"", kind)));
  }
  return TRUE;
}

}  // namespace

void install_bridge(ShellCore& core, WebKitUserContentManager* manager) {
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(kClientScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-with-reply-received::quillory", G_CALLBACK(on_message),
                   &core);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
}

}  // namespace quillory::shell

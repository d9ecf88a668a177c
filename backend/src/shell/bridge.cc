// The IPC bridge: the requests on the app scheme that carry the calls of the page's
// client (frontend/src/platform/bridgeClient.ts), which the shell injects as a user
// script into the window's top frame before any page script runs.
//
// A call is a POST of its arguments to "/.bridge/invoke/{command}" on the page's own
// origin; its answer comes back as the response, 200 with the value or 422 with the
// rejection (bridge_body.h gives both bodies: UTF-8 JSON, byte arrays as bytes). A
// rejection names its code (ipc/error_code.h) in the header X-Quillory-Error.
// Only the client may call: every request must carry the bridge's token, which
// exists only inside the client's closure in the window's top frame, and which the
// client hands the engine so that no later script sees it go by. Frames get no
// client and no token, so a frame's script (or a form, a link, an image) reaches
// nothing. WebKit does not tell the shell which frame a scheme request or a script
// message comes from, so the token is the check. Answers may come from worker
// threads; they are moved to the main loop, the only place where a request may be
// finished.
//
// WebKit reads a scheme response 8 KiB per main-loop turn, which makes a 10 MB answer
// cost over a thousand turns. A long answer therefore leaves the response empty and
// names a ticket in its header instead; the client takes the body through the answer
// message handler, whose reply carries it in one message: the text as a string, each
// byte array as a string of one character per byte (the reply carries no array
// buffers). The handler is visible to every frame, so it hands a body over only for
// the token and a ticket that is still held, once.
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/memory.h"
#include "shell/assets.h"
#include "shell/bridge_body.h"
#include "shell/scheme_reply.h"
#include "shell/shell_core.h"

namespace quillory::shell {
namespace {

constexpr std::string_view kInvokePath = "invoke/";
constexpr std::string_view kPaintedPath = "painted";
constexpr char kTokenHeader[] = "X-Quillory-Bridge";
constexpr char kTokenMark[] = "__QUILLORY_BRIDGE_TOKEN__";
// The front-end builds its client apart from its pages (frontend/vite.bridge.config.ts).
constexpr std::string_view kClientScriptKey = "/.bridge/client.js";
constexpr char kTicketHeader[] = "X-Quillory-Answer";
constexpr char kErrorCodeHeader[] = "X-Quillory-Error";
constexpr char kAnswerHandler[] = "quilloryAnswer";
constexpr std::string_view kRefused = "the bridge answers the application's own page only";
constexpr int kRejected = 422;
// From this size on an answer goes through the answer handler: below it the few
// turns of the response cost less than a second message.
constexpr size_t kHandOverBytes = 64 * 1024;

// A random token for this run of the application: 128 bits from the system's source.
std::string new_token() {
  gchar* first = g_uuid_string_random();
  gchar* second = g_uuid_string_random();
  std::string token = std::string(first) + second;
  g_free(first);
  g_free(second);
  return token;
}

// The front-end's client script with this run's token in place of its mark; none
// when the asset table holds no client (the stand-in page calls nothing).
std::optional<std::string> client_script(std::string_view token) {
  auto asset = lookup_asset(embedded_assets(), kClientScriptKey);
  if (!asset || asset->key != kClientScriptKey) return std::nullopt;
  std::string script(asset->body.begin(), asset->body.end());
  const std::string_view mark = kTokenMark;
  const size_t at = script.find(mark);
  if (at == std::string::npos || script.find(mark, at + 1) != std::string::npos) {
    spdlog::error("the client script {} does not name the token once", kClientScriptKey);
    return std::nullopt;
  }
  script.replace(at, mark.size(), ipc::OrderedJson(std::string(token)).dump());
  return script;
}

// One pending request. It is finished, and released, on the main thread only; an
// answer from any thread is moved there first.
class PendingRequest {
 public:
  PendingRequest(ShellCore& core, WebKitURISchemeRequest* request)
      : core_(core), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~PendingRequest() { g_object_unref(request_); }
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  void send(app::Answer answer) {
    const bool answer_ok = answer.ok;
    const int status = answer_ok ? 200 : kRejected;
    const ipc::ErrorCode code = answer.code;
    AnswerBody body = answer_body(std::move(answer));
    Reply reply;
    reply.status = status;
    reply.content_type = body.content_type;
    reply.headers = {{"Cache-Control", "no-store"}};
    if (!answer_ok) reply.headers.emplace_back(kErrorCodeHeader, std::string(ipc::code_name(code)));
    size_t length = body.head.size();
    for (const auto& part : body.parts) length += part.size();
    if (length >= kHandOverBytes) {
      std::string ticket = new_token();
      reply.headers.emplace_back(kTicketHeader, ticket);
      core_.held_answers.hold(std::move(ticket), std::move(body), g_get_monotonic_time());
      reply.stream = memory_stream(std::string());
    } else {
      reply.length = static_cast<gint64>(length);
      reply.stream = memory_stream(std::move(body.head), std::move(body.parts));
    }
    finish(request_, std::move(reply));
  }

 private:
  ShellCore& core_;
  WebKitURISchemeRequest* request_;
};

app::Resolver make_resolver(ShellCore& core, WebKitURISchemeRequest* request) {
  auto pending = std::make_shared<PendingRequest>(core, request);
  return [pending](app::Answer answer) mutable {
    run_on_main([pending = std::move(pending), answer = std::move(answer)]() mutable {
      pending->send(std::move(answer));
      pending.reset();
    });
  };
}

// A script string of one character per byte: the reply carries strings, not array
// buffers. Bytes from 0x80 on take two bytes of UTF-8.
JSCValue* chars_of(JSCContext* context, const std::vector<uint8_t>& bytes) {
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  platform::prefer_huge_pages(utf8.data(), utf8.capacity());
  for (const uint8_t b : bytes) {
    if (b < 0x80) {
      utf8.push_back(static_cast<char>(b));
    } else {
      utf8.push_back(static_cast<char>(0xc0 | (b >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (b & 0x3f)));
    }
  }
  auto* owned = new std::string(std::move(utf8));
  GBytes* chars = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  JSCValue* value = jsc_value_new_string_from_bytes(context, chars);
  g_bytes_unref(chars);
  return value;
}

std::optional<std::string> string_property(JSCValue* value, const char* name) {
  if (!jsc_value_is_object(value)) return std::nullopt;
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::optional<std::string> text;
  if (jsc_value_is_string(property)) {
    char* chars = jsc_value_to_string(property);
    text = chars;
    g_free(chars);
  }
  g_object_unref(property);
  return text;
}

// The answer handler: {token, ticket} in, the held answer's text and byte arrays out,
// each as a string.
gboolean on_answer_wanted(WebKitUserContentManager*, JSCValue* value,
                          WebKitScriptMessageReply* reply, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const auto token = string_property(value, "token");
  const auto ticket = string_property(value, "ticket");
  std::optional<AnswerBody> body;
  if (token && ticket && !core.bridge_token.empty() && *token == core.bridge_token) {
    body = core.held_answers.take(*ticket);
  }
  if (!body) {
    spdlog::warn("refused to hand over an answer");
    webkit_script_message_reply_return_error_message(reply, std::string(kRefused).c_str());
    return TRUE;
  }
  JSCContext* context = jsc_value_get_context(value);
  GPtrArray* values = g_ptr_array_new_with_free_func(g_object_unref);
  g_ptr_array_add(values, jsc_value_new_string(context, body->head.c_str()));
  for (const auto& part : body->parts) g_ptr_array_add(values, chars_of(context, part));
  JSCValue* answer = jsc_value_new_array_from_garray(context, values);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_ptr_array_unref(values);
  return TRUE;
}

double ms_since_process_start(platform::Fs& fs) {
  // Field 22 of /proc/self/stat is the start time in clock ticks since boot.
  const std::string text = fs.read_file("/proc/self/stat").value_or("");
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

std::expected<std::vector<uint8_t>, std::string> read_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0) body.reserve(static_cast<size_t>(length));
  }
  constexpr size_t kChunk = 1 << 20;
  GError* error = nullptr;
  for (;;) {
    const size_t size = body.size();
    body.resize(size + kChunk);
    gsize read = 0;
    const gboolean ok =
        g_input_stream_read_all(stream, body.data() + size, kChunk, &read, nullptr, &error);
    body.resize(size + read);
    if (!ok || read < kChunk) break;
  }
  g_object_unref(stream);
  if (error != nullptr) {
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected("cannot read the call: " + message);
  }
  return body;
}

// The refusal text when `request` is not a call of our own client, else none.
std::optional<std::string> refusal(const ShellCore& core, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (method == nullptr || std::string_view(method) != "POST" || headers == nullptr ||
      webkit_uri_scheme_request_get_web_view(request) != core.view) {
    return std::string(kRefused);
  }
  const char* token = soup_message_headers_get_one(headers, kTokenHeader);
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (token == nullptr || token != core.bridge_token ||
      (origin != nullptr && std::string_view(origin) != kAppOrigin)) {
    return std::string(kRefused);
  }
  return std::nullopt;
}

void invoke(ShellCore& core, const std::string& cmd, ipc::Payload payload, app::Resolver resolve) {
  if (auto refused = refuse_key(core.config, cmd)) {
    resolve(error_answer(*refused, ipc::ErrorCode::kUnknownCommand));
    return;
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
    fallback(error_answer(app::command_not_found(cmd), ipc::ErrorCode::kUnknownCommand));
  }
}

}  // namespace

void serve_bridge_request(ShellCore& core, WebKitURISchemeRequest* request, std::string_view path) {
  if (auto refused = refusal(core, request)) {
    spdlog::warn("refused a bridge request for {}", path);
    finish_text(request, 403, *refused);
    return;
  }
  app::Resolver resolve = make_resolver(core, request);
  auto body = read_body(request);
  if (!body) {
    resolve(error_answer(body.error()));
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* type = soup_message_headers_get_one(headers, "Content-Type");
  auto payload = read_call_body(type != nullptr ? type : "", std::move(*body));
  if (!payload) {
    resolve(error_answer("invalid IPC message: " + payload.error(), ipc::ErrorCode::kInvalidArgs));
    return;
  }
  if (path == kPaintedPath) {
    if (!core.first_paint_logged) {
      core.first_paint_logged = true;
      spdlog::info("first paint {:.0f} ms after process start", ms_since_process_start(core.fs));
    }
    resolve(ok_answer(nullptr));
    return;
  }
  if (!path.starts_with(kInvokePath) || path.size() == kInvokePath.size()) {
    resolve(error_answer(fmt::format("invalid IPC request \"{}\"", path),
                         ipc::ErrorCode::kInvalidArgs));
    return;
  }
  invoke(core, percent_decode_utf8(path.substr(kInvokePath.size())), std::move(*payload),
         std::move(resolve));
}

void install_bridge(ShellCore& core, WebKitUserContentManager* manager) {
  const std::string app_pages = std::string(kAppOrigin) + "/*";
  const gchar* allow[] = {app_pages.c_str(), nullptr};
  if (core.bridge_token.empty()) core.bridge_token = new_token();
  if (const auto script = client_script(core.bridge_token)) {
    WebKitUserScript* user_script =
        webkit_user_script_new(script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
  }
  const std::string signal = std::string("script-message-with-reply-received::") + kAnswerHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_answer_wanted), &core);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kAnswerHandler,
                                                                         nullptr);
}

}  // namespace quillory::shell

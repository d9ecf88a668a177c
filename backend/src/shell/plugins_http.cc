// The HTTP client plug-in: one-shot requests to the addresses of the HTTP scope,
// carried out by libcurl on a thread of their own so the window never waits.
// Redirects are followed by hand so that every address on the way is checked against
// the scope, not only the first.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "shell/plugins.h"

namespace quillory::shell {
namespace {

// run_fetch counts hops from 0 and follows while hop is below this, so five redirects are followed
// and at most six requests go out. A sixth redirect reaches the page as an ordinary answer with
// its 3xx status.
constexpr int kMaxRedirects = 5;
constexpr size_t kMaxBodyBytes = 64 * 1024 * 1024;
// Applies to each transfer, not to the whole fetch: with five redirects a call can last up to 6 x
// 60 = 360 seconds.
constexpr long kTimeoutSeconds = 60;

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool binary = false;
};

// Filled in two steps: the callbacks write the status text, headers and body during the transfer,
// then perform() sets the status, the address and the redirect target.
struct Response {
  long status = 0;
  std::string status_text;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string location;
};

// libcurl delivers the body in pieces, already decompressed, so the limit counts decoded bytes. A
// piece that brings the body to exactly the limit is still kept.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  const size_t n = size * count;
  if (response->body.size() + n > kMaxBodyBytes) return 0;  // aborts the transfer
  response->body.append(data, n);
  return n;
}

// Runs once per header line, including the status line and the blank line that ends the block. Any
// return value other than the full size fails the transfer, so ignored lines return it too.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<Response*>(user);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue): start over.
    response->headers.clear();
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which leaves "Not Found". A line
    // without a second space, such as "HTTP/2 200", gives an empty text.
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    response->status_text = second == std::string::npos ? "" : line.substr(second + 1);
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  if (lower == "location") response->location = value;
  // Names are stored in lower case, and a repeated name such as set-cookie keeps one entry per
  // line.
  response->headers.emplace_back(std::move(lower), std::move(value));
  return size * count;
}

// Sends one request to `url`, which differs from request.url after a redirect. The callbacks run
// inside curl_easy_perform, so they may write to the local `response` through a plain pointer.
std::expected<Response, std::string> perform(const Request& request, const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTP request"));
  Response response;
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // libcurl uses the list without copying it, so it has to live until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers,
                                                                          &curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, since this runs on a thread other than the
  // main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, kTimeoutSeconds);
  // The empty string offers every encoding libcurl was built with and has it decode the answer.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Changing the verb alone would leave libcurl waiting for a body that a HEAD answer never
  // carries.
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (!request.body.empty()) {
    // The pointer is borrowed, so the body must stay unchanged during the transfer. The explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response);
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_WRITE_ERROR && response.body.size() >= kMaxBodyBytes - 1) {
    return std::unexpected(
        fmt::format("the answer of {} is larger than {} bytes", url, kMaxBodyBytes));
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        fmt::format("error sending request for url ({}): {}", url, curl_easy_strerror(code)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  char* redirect = nullptr;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
  // libcurl gives the target as an absolute address, which the scope check needs, so it replaces
  // the raw header value from on_header. Null means there is no redirect. The string belongs to
  // the handle and is copied here before the handle goes.
  response.location = redirect != nullptr ? redirect : "";
  response.url = url;
  return response;
}

// The body of the fetch thread. It loops once per hop and replies exactly once, on whichever path
// it leaves.
void run_fetch(const UrlScope& scope, Request request, app::Resolver reply) {
  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    if (!scope.allows(url)) {
      reply(error_answer(fmt::format("url not allowed on the configured scope: {}", url)));
      return;
    }
    auto response = perform(request, url);
    if (!response) {
      reply(error_answer(response.error()));
      return;
    }
    const bool redirect =
        response->status >= 300 && response->status < 400 && !response->location.empty();
    if (redirect && hop < kMaxRedirects) {
      url = response->location;
      // A 303, or a 301 or 302 after a POST, continues as a GET without a body. Other cases, such
      // as 307 and 308, repeat the same method and body at the new address.
      if (response->status == 303 ||
          ((response->status == 301 || response->status == 302) && request.method == "POST")) {
        request.method = "GET";
        request.body.clear();
      }
      continue;
    }
    ipc::OrderedJson out;
    out["status"] = response->status;
    out["statusText"] = response->status_text;
    out["url"] = response->url;
    ipc::OrderedJson headers = ipc::OrderedJson::array();
    for (const auto& [name, value] : response->headers) headers.push_back({name, value});
    out["headers"] = std::move(headers);
    if (request.binary) {
      out["body"] =
          ipc::bytes_value(std::vector<uint8_t>(response->body.begin(), response->body.end()));
    } else {
      out["body"] = std::move(response->body);
    }
    app::Answer answer = ok_answer(out);
    if (!answer.ok && !request.binary) {
      // A text answer that is not UTF-8 still reaches the page, with replacements.
      answer = {true, out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
    }
    reply(std::move(answer));
    return;
  }
}

// Checks the arguments on the calling thread, so a bad method or address is answered without
// starting a thread. Header values that are not strings are skipped rather than failing the call.
void http_fetch(ShellCore& core, const ipc::Json& args, app::Resolver& reply) {
  Request request;
  request.url = string_arg(args, "url").value_or("");
  request.method = string_arg(args, "method").value_or("GET");
  std::transform(request.method.begin(), request.method.end(), request.method.begin(), ::toupper);
  if (request.method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos) {
    reply(error_answer(fmt::format("invalid HTTP method {}", request.method)));
    return;
  }
  if (auto headers = args.find("headers"); headers != args.end() && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) continue;
      const std::string text = value.get<std::string>();
      // A line break would smuggle a header of the caller's own.
      if ((name + text).find_first_of("\r\n") != std::string::npos) continue;
      request.headers.push_back(name + ": " + text);
    }
  }
  request.body = string_arg(args, "body").value_or("");
  request.binary = string_arg(args, "responseType").value_or("text") == "binary";
  if (!core.http_scope.allows(request.url)) {
    reply(error_answer(fmt::format("url not allowed on the configured scope: {}", request.url)));
    return;
  }
  // The request and the resolver move into the thread, while the scope is only borrowed and must
  // outlive it.
  std::thread(run_fetch, std::cref(core.http_scope), std::move(request), std::move(reply)).detach();
}

}  // namespace

void add_http_plugin(PluginTable& table) { table.emplace("http|fetch", http_fetch); }

}  // namespace quillory::shell

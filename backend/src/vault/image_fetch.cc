// fetch_image_bytes over libcurl: one easy handle per call, nothing shared between
// calls (no connection reuse, cookies or cache outlive it).

#include <optional>

#include "platform/text.h"
#include "vault/curl_functions.h"
#include "vault/image_commands.h"

namespace quillory::vault {
namespace {

struct Transfer {
  const CurlFunctions* api = nullptr;
  CURL* curl = nullptr;
  const FetchLimits* limits = nullptr;
  // The first Content-Type of the response being received; reset at each status line
  // because a followed redirect brings a header block of its own.
  std::optional<std::string> content_type;
  long status = 0;                       // of the latest header block
  bool has_location = false;             // the latest header block names a redirect target
  bool headers_done = false;             // the latest header block is complete
  bool head_checked = false;             // status, type and length of the final answer passed
  std::optional<std::string> rejection;  // our own reason to stop the transfer
  std::string mime;
  std::vector<uint8_t> body;
};

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  const size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

// The Content-Type value up to its first ";", trimmed and lower-cased; empty when
// there was none or it holds a byte that is neither visible ASCII nor a tab.
std::string reduce_content_type(const std::optional<std::string>& value) {
  if (!value) return {};
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b > 0x7E) return {};
  }
  return platform::lower_ascii(trim(std::string_view(*value).substr(0, value->find(';'))));
}

// Status, content type and stated length of the final answer, before its body.
bool check_head(Transfer& t) {
  t.head_checked = true;
  long status = 0;
  t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.rejection = "http " + std::to_string(status);
    return false;
  }
  t.mime = reduce_content_type(t.content_type);
  if (!t.mime.starts_with("image/")) {
    t.rejection = "not an image (content-type: " + t.mime + ")";
    return false;
  }
  curl_off_t length = -1;
  t.api->easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0 && static_cast<uint64_t>(length) > t.limits->max_bytes) {
    t.rejection = "too large: " + std::to_string(length) + " bytes";
    return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (starts_with_ci(line, "http/")) {
    t.content_type.reset();
    t.has_location = false;
    t.headers_done = false;
  } else if (trim(line).empty()) {
    t.headers_done = true;
    t.api->easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &t.status);
    // Interim answers (100 Continue, a redirect that will be followed) are not the
    // final one. The final answer is judged before its body, so that a declared
    // length above the limit is refused without reading a byte of it.
    const bool interim = t.status < 200 || (t.status >= 300 && t.status < 400 && t.has_location);
    if (!interim && !check_head(t)) return 0;
  } else if (starts_with_ci(line, "location:")) {
    t.has_location = true;
  } else if (starts_with_ci(line, "content-type:") && !t.content_type) {
    std::string_view value = line.substr(sizeof("content-type:") - 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
      value.remove_suffix(1);
    }
    t.content_type = std::string(value);
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Returning less than `n` makes curl stop the transfer at once.
  const uint64_t total = t.body.size() + n;
  if (total > t.limits->max_bytes) {
    // Counted while it streams: an answer without a stated length (or one that lies
    // about it) is cut off here instead of filling memory.
    t.rejection = "too large: " + std::to_string(total) + " bytes";
    return 0;
  }
  t.body.insert(t.body.end(), data, data + n);
  return n;
}

std::string effective_url(const Transfer& t, std::string_view requested) {
  char* url = nullptr;
  if (t.api->easy_getinfo(t.curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    return url;
  }
  return std::string(requested);
}

// The client's description of a failed exchange: its kind, the address concerned
// and curl's own detail.
std::string describe_failure(const Transfer& t, CURLcode rc, std::string_view requested,
                             const char* detail) {
  std::string kind;
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      kind = "builder error";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only a redirect can reach another scheme: the address itself is http(s).
      kind = "error following redirect";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      kind = "error decoding response body";
      break;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      // Once the final answer's headers are in, what fails is the body.
      kind = t.headers_done && t.status >= 200 && t.status <= 299 ? "request or response body error"
                                                                  : "error sending request";
      break;
    default:
      kind = "error sending request";
      break;
  }
  std::string text = kind;
  if (rc != CURLE_URL_MALFORMAT) text += " for url (" + effective_url(t, requested) + ")";
  const std::string_view why =
      detail != nullptr && detail[0] != '\0' ? detail : t.api->easy_strerror(rc);
  text += ": ";
  text += why;
  return text;
}

}  // namespace

CommandResult<ImageFetchResult> fetch_image_bytes(std::string_view url, const FetchLimits& limits) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::unexpected(std::string("only http(s) URLs are allowed"));
  }
  std::string why;
  const CurlFunctions* api = curl_functions(why);
  if (api == nullptr) {
    return std::unexpected("builder error: the HTTP client did not start (" + why + ")");
  }
  const auto cleanup = [api](CURL* curl) { api->easy_cleanup(curl); };
  std::unique_ptr<CURL, decltype(cleanup)> curl(api->easy_init(), cleanup);
  if (!curl) return std::unexpected(std::string("builder error: the HTTP client did not start"));
  const std::string url_text(url);
  Transfer t;
  t.api = api;
  t.curl = curl.get();
  t.limits = &limits;
  char detail[CURL_ERROR_SIZE] = {};

  CURL* c = curl.get();
  bool ok = api->easy_setopt(c, CURLOPT_URL, url_text.c_str()) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_ERRORBUFFER, detail) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  // A redirect may lead to http(s) only: never to file:, ftp: or another scheme.
  ok = ok && api->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_MAXREDIRS, limits.max_redirects) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count())) ==
                 CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  ok = ok && api->easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
  if (!ok) return std::unexpected("builder error for url (" + url_text + ")");

  const CURLcode rc = api->easy_perform(c);
  if (t.rejection) return std::unexpected(*t.rejection);
  if (rc != CURLE_OK) return std::unexpected(describe_failure(t, rc, url_text, detail));
  if (!t.head_checked && !check_head(t)) return std::unexpected(*t.rejection);
  return ImageFetchResult{std::move(t.body), std::move(t.mime)};
}

}  // namespace quillory::vault

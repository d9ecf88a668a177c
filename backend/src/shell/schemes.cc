// The URI schemes of the web view:
//   quillory://localhost/...  the application's own pages, from the embedded table;
//   qly-img://localhost/...   images of a database vault, answered by the host;
//   asset://localhost/<path>  local files of a folder vault, only inside the vault.
// All three are secure and CORS-enabled, so the page (itself on a secure origin) may
// load and fetch from them.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "shell/assets.h"
#include "shell/byte_range.h"
#include "shell/file_util.h"
#include "shell/shell_core.h"

namespace quillory::shell {
namespace {

// Scripts only from the app itself (plug-ins load from blob: URLs), no inline
// scripts, no plugins; nothing is fetched from the network.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline' blob:; "
    "img-src 'self' data: blob: qly-img: asset:; media-src 'self' blob: qly-img: asset:; "
    "font-src 'self' data:; connect-src 'self' qly-img: asset:; worker-src 'self' blob:; "
    "frame-src 'self' blob: data:; object-src 'none'; base-uri 'self'";

struct Reply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  GInputStream* stream = nullptr;  // owned until finished
  gint64 length = 0;
};

void finish(WebKitURISchemeRequest* request, Reply reply) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(reply.stream, reply.length);
  g_object_unref(reply.stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GInputStream* memory_stream(std::vector<uint8_t> bytes) {
  auto* owned = new std::vector<uint8_t>(std::move(bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  return stream;
}

void finish_bytes(WebKitURISchemeRequest* request, int status, std::string content_type,
                  std::vector<std::pair<std::string, std::string>> headers,
                  std::vector<uint8_t> body) {
  Reply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.headers = std::move(headers);
  reply.length = static_cast<gint64>(body.size());
  reply.stream = memory_stream(std::move(body));
  finish(request, std::move(reply));
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  finish_bytes(request, status, "text/plain", {}, std::vector<uint8_t>(text.begin(), text.end()));
}

// The path of a request URI, without query or fragment.
std::string request_path(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return "/";
  uri.remove_prefix(scheme_end + 3);
  const size_t path_start = uri.find('/');
  if (path_start == std::string_view::npos) return "/";
  uri.remove_prefix(path_start);
  const size_t end = uri.find_first_of("?#");
  return std::string(uri.substr(0, end));
}

std::optional<AssetResponse> test_page_file(const ShellCore& core, const std::string& path) {
  std::string relative = percent_decode_utf8(path);
  if (relative == "/" || relative.empty()) relative = "/index.html";
  const std::string root = normalize_absolute(core.options.test_page_dir);
  const std::string file = normalize_absolute(root + relative);
  if (!is_within(root, file)) return std::nullopt;
  auto text = read_file_text(file);
  if (!text) return std::nullopt;
  AssetResponse response;
  response.key = relative;
  response.body.assign(text->begin(), text->end());
  response.mime = asset_content_type(relative, response.body);
  return response;
}

void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  const auto& core = *static_cast<ShellCore*>(data);
  const std::string path = request_path(request);
  auto asset = core.options.test_page_dir.empty() ? lookup_asset(embedded_assets(), path)
                                                  : test_page_file(core, path);
  if (!asset) {
    spdlog::error("no page answers {} (the asset table has no index.html)", path);
    finish_text(request, 404, "not found");
    return;
  }
  finish_bytes(request, 200, asset->mime,
               {{"Content-Security-Policy", kContentSecurityPolicy},
                {"Access-Control-Allow-Origin", std::string(kAppOrigin)}},
               std::move(asset->body));
}

void serve_image(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  if (core.host == nullptr) {
    finish_text(request, 404, "storage not ready");
    return;
  }
  app::SchemeResponse response = core.host->serve_image(request_path(request));
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  for (auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  finish_bytes(request, response.status, std::move(content_type), std::move(headers),
               std::move(response.body));
}

std::string file_content_type(const std::string& path) {
  gboolean uncertain = FALSE;
  gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = guessed != nullptr ? g_content_type_get_mime_type(guessed) : nullptr;
  std::string out = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(guessed);
  return out;
}

void serve_vault_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  std::string path = percent_decode_utf8(request_path(request).substr(1));
  if (!path.starts_with('/')) path.insert(0, "/");
  const std::string file = normalize_absolute(path);
  const std::string root = normalize_absolute(core.host != nullptr ? core.host->vault_root() : "");
  // Both the path as written and the file it leads to must lie inside the vault, so a
  // symbolic link cannot serve a file from elsewhere.
  std::error_code ec;
  const std::string real_root =
      normalize_absolute(std::filesystem::weakly_canonical(root, ec).string());
  const std::string real_file =
      normalize_absolute(std::filesystem::weakly_canonical(file, ec).string());
  if (file.empty() || root.empty() || !is_within(root, file) || !is_within(real_root, real_file)) {
    finish_text(request, 403, "forbidden path");
    return;
  }
  struct stat st {};
  if (::stat(real_file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    finish_text(request, 404, "not found");
    return;
  }
  GFile* gfile = g_file_new_for_path(real_file.c_str());
  GFileInputStream* stream = g_file_read(gfile, nullptr, nullptr);
  g_object_unref(gfile);
  if (stream == nullptr) {
    finish_text(request, 404, "not found");
    return;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header =
      request_headers != nullptr ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  const ByteRange range = parse_byte_range(range_header != nullptr ? range_header : "", size);

  Reply reply;
  reply.content_type = file_content_type(real_file);
  reply.headers = {{"Accept-Ranges", "bytes"},
                   {"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  if (range.kind == ByteRange::Kind::kUnsatisfiable) {
    g_object_unref(stream);
    reply.status = 416;
    reply.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
    reply.stream = memory_stream({});
    finish(request, std::move(reply));
    return;
  }
  if (range.kind == ByteRange::Kind::kWhole) {
    reply.stream = G_INPUT_STREAM(stream);
    reply.length = static_cast<gint64>(size);
    finish(request, std::move(reply));
    return;
  }
  std::vector<uint8_t> piece(range.length);
  gsize read = 0;
  const bool ok = g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.start), G_SEEK_SET,
                                  nullptr, nullptr) &&
                  g_input_stream_read_all(G_INPUT_STREAM(stream), piece.data(), piece.size(), &read,
                                          nullptr, nullptr);
  g_object_unref(stream);
  if (!ok) {
    finish_text(request, 404, "not found");
    return;
  }
  piece.resize(read);
  reply.status = 206;
  reply.headers.emplace_back(
      "Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.start + read - 1, size));
  reply.length = static_cast<gint64>(piece.size());
  reply.stream = memory_stream(std::move(piece));
  finish(request, std::move(reply));
}

}  // namespace

void register_schemes(ShellCore& core, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::pair<const char*, WebKitURISchemeRequestCallback> schemes[] = {
      {"quillory", serve_app}, {"qly-img", serve_image}, {"asset", serve_vault_file}};
  for (const auto& [name, callback] : schemes) {
    webkit_web_context_register_uri_scheme(context, name, callback, &core, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  }
}

}  // namespace quillory::shell

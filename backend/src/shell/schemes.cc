// The URI schemes of the web view:
//   quillory://localhost/...  the application's own pages, from the embedded table,
//                             and the page's calls under /.bridge/ (bridge.cc);
//   qly-img://localhost/...   images of a database vault, answered by the host;
//   asset://localhost/<path>  local files of a folder vault, only inside the vault.
// All three are secure and CORS-enabled, so the page (itself on a secure origin) may
// load and fetch from them.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "app/command_table.h"
#include "platform/fs.h"
#include "shell/assets.h"
#include "shell/byte_range.h"
#include "shell/file_util.h"
#include "shell/scheme_reply.h"
#include "shell/shell_core.h"
#include "storage/fs_path.h"

namespace quillory::shell {
namespace {

// Scripts only from the app itself (plug-ins load from blob: URLs), no inline
// scripts, no plugins, no frames (a frame's script could reach the bridge);
// nothing is fetched from the network.
constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline' blob:; "
    "img-src 'self' data: blob: qly-img: asset:; media-src 'self' blob: qly-img: asset:; "
    "font-src 'self' data:; connect-src 'self' qly-img: asset:; worker-src 'self' blob:; "
    "frame-src 'none'; object-src 'none'; base-uri 'self'";

// Stands in for the embedded table when a test page folder is set. An empty result, for a path
// outside the folder or a file that cannot be read, becomes a 404 in serve_app.
std::optional<AssetResponse> test_page_file(const ShellCore& core, const std::string& path) {
  // Decoding comes before the path is normalised and compared with the root, so an encoded ".." is
  // judged in the same form in which the file would be opened.
  std::string relative = percent_decode_utf8(path);
  if (relative == "/" || relative.empty()) relative = "/index.html";
  const std::string root = normalize_absolute(core.options.test_page_dir);
  const std::string file = normalize_absolute(root + relative);
  if (!platform::is_within(root, file)) return std::nullopt;
  auto text = read_file_text(core.fs, file);
  if (!text) return std::nullopt;
  AssetResponse response;
  response.key = relative;
  response.body.assign(text->begin(), text->end());
  response.mime = asset_content_type(relative, response.body);
  return response;
}

// Bridge calls are split off first, so they work the same with the embedded pages and with a test
// page folder.
void serve_app(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  const std::string path = request_path(request);
  constexpr std::string_view kBridge = "/.bridge/";
  if (path.starts_with(kBridge)) {
    // The bridge gets the rest of the path, "call" for "/.bridge/call", as a view into the local
    // `path`, which ends with this function.
    serve_bridge_request(core, request, std::string_view(path).substr(kBridge.size()));
    return;
  }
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

// Passes the path to the host and translates its answer into a reply. While no host is set, an
// image request gets a 404.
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
    // finish() writes the content type itself, so it is taken out of the list here; left in, it
    // would be sent twice. Header names are compared without regard to case.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      headers.emplace_back(std::move(name), std::move(value));
    }
  }
  finish_bytes(request, response.status, std::move(content_type), std::move(headers),
               std::move(response.body));
}

// Guesses from the file name alone, since no content is passed in. Without a usable guess the type
// is application/octet-stream.
std::string file_content_type(const std::string& path) {
  gboolean uncertain = FALSE;
  gchar* guessed = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = guessed != nullptr ? g_content_type_get_mime_type(guessed) : nullptr;
  std::string out = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(guessed);
  return out;
}

// Each check answers the request and returns when it fails: 403 when the vault gate refuses the
// path, 404 when the file is missing, not a regular file or cannot be opened. After that the Range
// header decides between the whole file, one piece and a 416.
void serve_vault_file(WebKitURISchemeRequest* request, gpointer data) {
  auto& core = *static_cast<ShellCore*>(data);
  // Both ways of writing the address work. "/%2Fhome%2Fa.png" loses its first slash and decodes to
  // "/home/a.png", while "/home/a.png" becomes "home/a.png" and gets its slash back on the next
  // line.
  std::string path = percent_decode_utf8(request_path(request).substr(1));
  if (!path.starts_with('/')) path.insert(0, "/");
  auto found = vault_file(gate_view(core), path);
  if (!found) {
    finish_text(request, 403, found.error());
    return;
  }
  // From here on only the path returned by the gate is used, not the one requested, so the file
  // opened is the one that was checked.
  const std::string& real_file = *found;
  auto st = core.fs.stat(real_file);
  if (!st || st->type != platform::FileType::kRegular) {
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
  // Taken before the file is read; the range is worked out against this size, and the headers
  // report it as the total.
  const uint64_t size = st->size;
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
    reply.stream = memory_stream(std::vector<uint8_t>{});
    finish(request, std::move(reply));
    return;
  }
  // The open file itself becomes the body, so a large file is not loaded into memory. finish()
  // releases the stream.
  if (range.kind == ByteRange::Kind::kWhole) {
    reply.stream = G_INPUT_STREAM(stream);
    reply.length = static_cast<gint64>(size);
    finish(request, std::move(reply));
    return;
  }
  // A partial answer is read into memory first, so only the bytes asked for are sent and their
  // number is known before the headers are written.
  std::vector<uint8_t> piece(range.length);
  gsize read = 0;
  const bool ok = g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(range.start), G_SEEK_SET,
                                  nullptr, nullptr) &&
                  g_input_stream_read_all(G_INPUT_STREAM(stream), piece.data(), piece.size(), &read,
                                          nullptr, nullptr);
  // Released before the result is checked, so success and failure both leave the file closed.
  g_object_unref(stream);
  if (!ok) {
    finish_text(request, 404, "not found");
    return;
  }
  // The file may have shrunk since its size was taken. Cutting the buffer to what was read keeps
  // the body, its length and the Content-Range in step.
  piece.resize(read);
  reply.status = 206;
  // The end position is inclusive: 50 bytes read from position 100 of a 500-byte file give "bytes
  // 100-149/500".
  reply.headers.emplace_back(
      "Content-Range", fmt::format("bytes {}-{}/{}", range.start, range.start + read - 1, size));
  reply.length = static_cast<gint64>(piece.size());
  reply.stream = memory_stream(std::move(piece));
  finish(request, std::move(reply));
}

}  // namespace

// Connects each scheme to its handler. WebKit passes `core` back as the untyped `data` argument,
// which each handler casts to ShellCore. It is borrowed, with no destroy callback, so it must stay
// alive as long as the context can deliver requests.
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

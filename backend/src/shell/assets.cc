/*
 * Finds the packed file that answers a request path, unpacks it and works out its content type.
 * lookup_asset decodes the path, searches the table for up to four keys and passes the first hit
 * through brotli_decode to asset_content_type, which needs the unpacked bytes because they can
 * outweigh the extension. The response owns its key, type and body, so it does not point into the
 * table.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/utf8.h"

namespace quillory::shell {
namespace {

std::optional<std::vector<uint8_t>> brotli_decode(const unsigned char* data, size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::vector<uint8_t> out;
  size_t available_in = size;
  const uint8_t* next_in = data;
  uint8_t buffer[64 * 1024];
  for (;;) {
    // The output window starts afresh each round, while next_in and available_in carry over, so
    // the decoder resumes where it stopped.
    size_t available_out = sizeof buffer;
    uint8_t* next_out = buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The whole input was offered at once, so a request for more means a truncated stream; like
    // corrupt data it fails, and the partial output is dropped.
    return std::nullopt;
  }
}

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view key) {
  // Binary search needs the table in the byte order of its keys. It yields the first key not less
  // than the wanted one, hence the equality test after it.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == table.end() || it->key != key) return nullptr;
  return &*it;
}

std::string_view extension_of(std::string_view key) {
  const size_t slash = key.rfind('/');
  const size_t dot = key.rfind('.');
  // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension, "/a.tar.gz"
  // has "gz".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

bool starts_with_html(std::span<const uint8_t> bytes) {
  std::string head;
  for (uint8_t c : bytes.first(std::min<size_t>(bytes.size(), 64))) {
    head += static_cast<char>(std::tolower(c));
  }
  // The byte order mark has to go first, since it would stop the search for leading white space.
  if (head.starts_with("\xef\xbb\xbf")) head.erase(0, 3);
  const size_t start = head.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return false;
  std::string_view rest = std::string_view(head).substr(start);
  return rest.starts_with("<!doctype html") || rest.starts_with("<html");
}

}  // namespace

std::string percent_decode_utf8(std::string_view text) {
  // Escapes are decoded before the UTF-8 check because a character may span several: "%C3%A9" is
  // valid only once joined.
  return platform::utf8_lossy(platform::percent_decode(text));
}

std::string asset_content_type(std::string_view key, std::span<const uint8_t> bytes) {
  const std::string_view ext = extension_of(key);
  if (ext == "svg") return "image/svg+xml";
  if (bytes.size() >= 4) {
    const std::string_view magic(reinterpret_cast<const char*>(bytes.data()), 4);
    if (magic == "wOF2" || magic == "wOFF") return "application/font-woff";
  }
  // Comes before the extension table, so a ".js" file that begins with "<html" is typed as HTML.
  if (starts_with_html(bytes)) return "text/html";
  const std::pair<std::string_view, std::string_view> by_extension[] = {
      {"js", "text/javascript"}, {"mjs", "text/javascript"},   {"css", "text/css"},
      {"html", "text/html"},     {"json", "application/json"}, {"png", "image/png"},
      {"ico", "image/x-icon"},   {"woff2", "font/woff2"},      {"woff", "font/woff"},
      {"ttf", "font/ttf"},       {"wasm", "application/wasm"}, {"txt", "text/plain"},
      {"webp", "image/webp"},    {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},      {"map", "application/json"},
  };
  for (const auto& [e, mime] : by_extension) {
    if (ext == e) return std::string(mime);
  }
  return "application/octet-stream";
}

std::optional<AssetResponse> lookup_asset(std::span<const EmbeddedAsset> table,
                                          std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_utf8(path);
  if (decoded.empty()) {
    decoded = "index.html";
  } else if (decoded.starts_with('/')) {
    decoded.erase(0, 1);
  }
  // "/notes/" tries "/notes", "/notes.html", "/notes/index.html" and "/index.html". Because the
  // last one answers for unknown paths, a caller that needs one exact file must compare the
  // response's key, as client_script does.
  const std::string candidates[] = {"/" + decoded, "/" + decoded + ".html",
                                    "/" + decoded + "/index.html", "/index.html"};
  for (const std::string& key : candidates) {
    const EmbeddedAsset* entry = find(table, key);
    if (entry == nullptr) continue;
    auto body = brotli_decode(entry->data, entry->size);
    // A damaged entry ends the search; later candidates are not tried in its place.
    if (!body) return std::nullopt;
    AssetResponse response;
    response.key = key;
    // The type must be read before the next line moves the body away.
    response.mime = asset_content_type(key, *body);
    response.body = std::move(*body);
    return response;
  }
  return std::nullopt;
}

}  // namespace quillory::shell

#include "app/image_scheme.h"

#include "app/app_context.h"
#include "platform/utf8.h"
#include "storage/blob_store.h"
#include "storage/records.h"

namespace quillory::app {
namespace {

constexpr char kCacheControl[] = "private, max-age=31536000, immutable";

// The decoded vault-relative path, or the text of the 404 answer. Both separators
// count: after decoding, "..%5C" is as much a step out of the vault as "../".
std::expected<std::string, std::string> relative_path(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  const size_t start = request_path.find_first_not_of('/');
  if (start == std::string_view::npos) return std::unexpected(std::string("missing path"));
  std::string relative = platform::utf8_lossy(platform::percent_decode(request_path.substr(start)));
  if (relative.empty()) return std::unexpected(std::string("missing path"));
  size_t begin = 0;
  while (true) {
    const size_t end = relative.find_first_of("/\\", begin);
    const std::string_view piece =
        std::string_view(relative).substr(begin, end == std::string::npos ? end : end - begin);
    if (piece == "..") return std::unexpected(std::string("invalid path"));
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return relative;
}

std::string vault_prefix(std::string vault_path) {
  for (char& c : vault_path) {
    if (c == '\\') c = '/';
  }
  while (!vault_path.empty() && vault_path.back() == '/') vault_path.pop_back();
  return vault_path;
}

// Visible ASCII, blanks, tabs and bytes above 0x7F may go into a header value; a
// stored content type with a line break must not split the answer's headers.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

SchemeResponse image_response(std::vector<uint8_t> bytes, std::string_view content_type) {
  SchemeResponse response;
  if (!valid_header_value(content_type)) return response;
  response.headers = {{"Content-Type", std::string(content_type)},
                      {"Cache-Control", kCacheControl},
                      {"Access-Control-Allow-Origin", "*"}};
  response.body = std::move(bytes);
  return response;
}

}  // namespace

SchemeResponse text_error_response(std::string_view message) {
  SchemeResponse response;
  response.status = 404;
  response.headers = {{"Content-Type", "text/plain"}};
  response.body.assign(message.begin(), message.end());
  return response;
}

SchemeResponse serve_image_request(std::string_view request_path, const ImageSchemeState& state) {
  auto relative = relative_path(request_path);
  if (!relative) return text_error_response(relative.error());
  auto vault_path = state.vault_path();
  if (!vault_path) return text_error_response(vault_path.error());
  auto provider = state.provider();
  if (!provider) return text_error_response(provider.error());
  if (*provider == nullptr) return text_error_response("storage not ready");

  if ((*provider)->backend_info().name == "libsql") {
    const std::string_view hash = storage::extract_blob_hash(*relative);
    if (!hash.empty()) {
      auto blob = (*provider)->read_blob(hash);
      // An absent or unreadable blob falls back to the file of the same path.
      if (blob) return image_response(std::move(blob->bytes), blob->content_type);
    }
  }
  const std::string full_path = vault_prefix(std::move(*vault_path)) + "/" + *relative;
  auto bytes = (*provider)->read_bytes(full_path);
  if (!bytes) return text_error_response("not found");
  return image_response(std::move(*bytes), storage::mime_type_for_path(*relative));
}

SchemeResponse serve_image_request(AppContext& ctx, std::string_view request_path) {
  const ImageSchemeState state{[&ctx]() -> std::expected<std::string, std::string> {
                                 auto db = ctx.db_state.lock();
                                 if (!db) return std::unexpected(std::string("db state poisoned"));
                                 return (*db)->vault_path;
                               },
                               [&ctx]() -> std::expected<storage::ProviderHandle, std::string> {
                                 auto provider = ctx.storage.current();
                                 if (!provider)
                                   return std::unexpected(std::string("storage poisoned"));
                                 return std::move(*provider);
                               }};
  return serve_image_request(request_path, state);
}

}  // namespace quillory::app

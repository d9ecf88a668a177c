#include "app/image_scheme.h"

#include <algorithm>

#include "app/app_context.h"
#include "app/command_table.h"
#include "platform/fs.h"
#include "platform/utf8.h"
#include "storage/blob_store.h"
#include "storage/fs_path.h"
#include "storage/picture_type.h"

namespace quillory::app {
namespace {

// The decoded vault-relative path, or the text of the 404 answer. Both separators
// count: after decoding, "..%5C" is as much a step out of the vault as "../". The
// vault's own files (settings, databases, blobs) are refused however they are
// named: "./.quillory", "//.quillory" and ".quillory\\x" alike.
std::expected<std::string, std::string> relative_path(std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  const size_t start = request_path.find_first_not_of('/');
  if (start == std::string_view::npos) return std::unexpected(std::string("missing path"));
  std::string relative = platform::utf8_lossy(platform::percent_decode(request_path.substr(start)));
  if (relative.empty()) return std::unexpected(std::string("missing path"));
  std::string slashed = relative;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  for (const std::string_view piece : platform::path_parts(slashed)) {
    if (piece == "..") return std::unexpected(std::string("invalid path"));
  }
  if (storage::hidden_folder_reason(storage::normalize_path("/" + slashed))) {
    return std::unexpected(std::string("forbidden path"));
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

// The bytes as the picture they are, or the refusal of what is no picture (a note,
// a settings file) whatever its name says. The stored type of a blob is not trusted
// either: the bytes decide.
SchemeResponse picture_response(std::vector<uint8_t> bytes) {
  const std::string_view type = storage::picture_content_type(bytes);
  if (type.empty()) return text_error_response("not a picture");
  SchemeResponse response;
  response.headers = {{"Content-Type", std::string(type)},
                      {"Cache-Control", "no-store"},
                      {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                      {"X-Content-Type-Options", "nosniff"}};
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
  if (!state.locked || state.locked()) return text_error_response(kVaultLocked);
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
      if (blob) return picture_response(std::move(blob->bytes));
    }
  }
  const std::string full_path = vault_prefix(std::move(*vault_path)) + "/" + *relative;
  auto bytes = (*provider)->read_bytes(full_path);
  if (!bytes) return text_error_response("not found");
  return picture_response(std::move(*bytes));
}

SchemeResponse serve_image_request(AppContext& ctx, std::string_view request_path) {
  const ImageSchemeState state{[&ctx] { return ctx.lock_state.is_locked(); },
                               [&ctx]() -> std::expected<std::string, std::string> {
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

// The "qly-img" URI scheme: the web view loads a vault's images as
// "qly-img://localhost/" + the vault-relative path, each segment percent-encoded.
// A database vault's images come from its blob store, found by the hash in the
// file name; any other path is read as a vault file. Only pictures are answered,
// told by their bytes, and only to the application's own pages: nothing of the
// vault's hidden folder, nothing while the vault is locked.
//
// Thread rule: serve_image_request may run on any thread, several at once. It holds
// the vault-path and provider locks only to copy what it needs, one after the
// other, and reads through its own copy of the provider handle.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/storage_provider.h"

namespace quillory::app {

// The origin of the application's pages, the only one the answers are for.
inline constexpr std::string_view kAppOrigin = "quillory://localhost";

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::vector<uint8_t> body;
};

// Status 404 with only "Content-Type: text/plain" and `message` as the body.
SchemeResponse text_error_response(std::string_view message);

// What the handler reads of the shared state, asked for only once the path has been
// checked. Each answers its value, or the text of the 404 answer when the state
// object is missing or its lock poisoned.
struct ImageSchemeState {
  // Whether the vault is locked; an unset function counts as locked.
  std::function<bool()> locked;
  // The vault path of the database state.
  std::function<std::expected<std::string, std::string>()> vault_path;
  // A copy of the active provider handle.
  std::function<std::expected<storage::ProviderHandle, std::string>()> provider;
};

// Answers one request. `request_path` is the request URI's path (a query or
// fragment passed along with it is ignored). Never fails: every problem is a 404
// text answer, and the storage error itself is not shown. A picture is answered
// with the type its bytes show and is never kept by the web view's cache, so that
// nothing of it can be shown once the vault is locked.
SchemeResponse serve_image_request(std::string_view request_path, const ImageSchemeState& state);

struct AppContext;

// The same over the application's shared state: the lock flag of its
// LockStateManager, the vault path of its DbState and the provider of its
// AppStorage, each copied under its own lock.
SchemeResponse serve_image_request(AppContext& ctx, std::string_view request_path);

}  // namespace quillory::app

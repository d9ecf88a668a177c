// Answering the web view's requests on our URI schemes.
//
// Thread rule: main thread only (WebKit's requests and responses are used there).
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  std::string content_type;
  HeaderList headers;
  GInputStream* stream = nullptr;  // owned until finished
  gint64 length = 0;
};

// Answers `request` with `reply`, whose stream it takes.
void finish(WebKitURISchemeRequest* request, Reply reply);

// A stream over the buffers given, one after another, which it keeps without copying
// them.
GInputStream* memory_stream(std::vector<uint8_t> bytes);
GInputStream* memory_stream(std::string text);
GInputStream* memory_stream(std::string head, std::vector<std::vector<uint8_t>> parts);

void finish_bytes(WebKitURISchemeRequest* request, int status, std::string content_type,
                  HeaderList headers, std::vector<uint8_t> body);
void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text);

// The path of a request URI, without query or fragment; "/" when it has none.
std::string request_path(WebKitURISchemeRequest* request);

}  // namespace quillory::shell

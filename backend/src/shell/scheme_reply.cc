/*
 * Turns a status, headers and a body into a WebKit response and completes the request with it.
 * Bodies become GLib memory streams that own their buffers, so nothing is copied on the way to the
 * web view. The helpers for bytes and text build a Reply and pass it to finish(), which takes over
 * the stream and releases it. A separate function extracts the path that handlers use to choose
 * their answer.
 */
#include "shell/scheme_reply.h"

#include <libsoup/soup.h>

namespace quillory::shell {
namespace {

template <class Buffer>
GBytes* bytes_of(Buffer buffer) {
  // The buffer moves to the heap before its address is taken, because a short string keeps its
  // characters inside the object itself. GLib deletes it when the last reference to the bytes
  // goes.
  auto* owned = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Buffer*>(p); }, owned);
}

template <class Buffer>
GInputStream* stream_of(Buffer buffer) {
  GBytes* bytes = bytes_of(std::move(buffer));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so this one can be dropped.
  g_bytes_unref(bytes);
  return stream;
}

}  // namespace

void finish(WebKitURISchemeRequest* request, Reply reply) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(reply.stream, reply.length);
  // The response keeps its own reference, so the caller's stream is used up here and must not be
  // touched afterwards.
  g_object_unref(reply.stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response, reply.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers given replace the response's own, the type set above included.
  if (!reply.content_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  }
  // Appending keeps repeated names, so a Content-Type in this list would be sent beside the one
  // from content_type.
  for (const auto& [name, value] : reply.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

GInputStream* memory_stream(std::vector<uint8_t> bytes) { return stream_of(std::move(bytes)); }

GInputStream* memory_stream(std::string text) { return stream_of(std::move(text)); }

// The parts are read in the order given, right after the head, and each buffer lives as long as
// the stream needs it.
GInputStream* memory_stream(std::string head, std::vector<std::vector<uint8_t>> parts) {
  GInputStream* stream = stream_of(std::move(head));
  for (std::vector<uint8_t>& part : parts) {
    GBytes* bytes = bytes_of(std::move(part));
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
    g_bytes_unref(bytes);
  }
  return stream;
}

void finish_bytes(WebKitURISchemeRequest* request, int status, std::string content_type,
                  HeaderList headers, std::vector<uint8_t> body) {
  Reply reply;
  reply.status = status;
  reply.content_type = std::move(content_type);
  reply.headers = std::move(headers);
  // The length has to be read before the next line moves the body away.
  reply.length = static_cast<gint64>(body.size());
  reply.stream = memory_stream(std::move(body));
  finish(request, std::move(reply));
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  finish_bytes(request, status, "text/plain", {}, std::vector<uint8_t>(text.begin(), text.end()));
}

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

}  // namespace quillory::shell

#include "platform/desktop_open.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include "platform/shared_library.h"

namespace quillory::platform {
namespace {

// The four GIO and GLib functions used here, from the library opened on first use.
struct Gio {
  decltype(&g_filename_to_uri) filename_to_uri = nullptr;
  decltype(&g_app_info_launch_default_for_uri) launch_default_for_uri = nullptr;
  decltype(&g_error_free) error_free = nullptr;
  decltype(&g_free) free = nullptr;
  std::string error;  // empty when every function was found
};

Gio load() {
  Gio gio;
  std::string& e = gio.error;
  // GLib's own functions are found through GIO, as it depends on GLib.
  void* library = open_library("libgio-2.0.so.0", e);
  if (library != nullptr && !(find_function(library, "g_filename_to_uri", gio.filename_to_uri, e) &&
                              find_function(library, "g_app_info_launch_default_for_uri",
                                            gio.launch_default_for_uri, e) &&
                              find_function(library, "g_error_free", gio.error_free, e) &&
                              find_function(library, "g_free", gio.free, e))) {
    e = fmt::format("libgio: {}", e);
  }
  return gio;
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string_view folder) {
  static const Gio gio = load();
  const std::string path(folder);
  if (!gio.error.empty())
    return std::unexpected(fmt::format("cannot open {}: {}", path, gio.error));
  GError* error = nullptr;
  gchar* uri = gio.filename_to_uri(path.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string message = fmt::format("cannot open {}: {}", path, error->message);
    gio.error_free(error);
    return std::unexpected(std::move(message));
  }
  // The handler is spawned detached: the call returns as soon as it runs, and the
  // process never waits for the file manager to close.
  std::expected<void, std::string> opened;
  if (!gio.launch_default_for_uri(uri, nullptr, &error)) {
    opened = std::unexpected(fmt::format("cannot open {}: {}", uri, error->message));
    gio.error_free(error);
  }
  gio.free(uri);
  return opened;
}

}  // namespace quillory::platform

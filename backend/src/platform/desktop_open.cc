#include "platform/desktop_open.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gio/gio.h>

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

template <class Function>
bool find(void* library, const char* name, Function& out, std::string& error) {
  out = reinterpret_cast<Function>(dlsym(library, name));
  if (out == nullptr) error = fmt::format("libgio lacks {}", name);
  return out != nullptr;
}

Gio load() {
  Gio gio;
  // Never closed: the functions stay valid for the life of the process. GLib's own
  // functions are found through it, as it depends on GLib.
  void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    gio.error = why != nullptr ? why : "libgio-2.0.so.0 cannot be loaded";
    return gio;
  }
  (void)(find(library, "g_filename_to_uri", gio.filename_to_uri, gio.error) &&
         find(library, "g_app_info_launch_default_for_uri", gio.launch_default_for_uri,
              gio.error) &&
         find(library, "g_error_free", gio.error_free, gio.error) &&
         find(library, "g_free", gio.free, gio.error));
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

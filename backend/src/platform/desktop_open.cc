#include "platform/desktop_open.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include <memory>

namespace quillory::platform {

std::expected<void, std::string> open_with_default_handler(std::string_view folder) {
  const std::string path(folder);
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error),
                                                g_free);
  if (!uri) {
    std::string message = fmt::format("cannot open {}: {}", path, error->message);
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  // The handler is spawned detached: the call returns as soon as it runs, and the
  // process never waits for the file manager to close.
  if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
    std::string message = fmt::format("cannot open {}: {}", uri.get(), error->message);
    g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace quillory::platform

#include "shell/file_util.h"

#include <fmt/format.h>

#include "platform/posix_fs.h"

namespace quillory::shell {
namespace {

// PosixFs holds no state, so one instance serves every caller and thread.
platform::Fs& host_fs() {
  static platform::PosixFs fs;
  return fs;
}

std::unexpected<std::string> os_failure(const std::string& path, const platform::FsError& err) {
  return std::unexpected(fmt::format("{}: {}", path, err.message()));
}

}  // namespace

std::expected<void, std::string> write_file_atomic(const std::string& path,
                                                   std::span<const uint8_t> bytes) {
  auto written = host_fs().write_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written) return os_failure(path, written.error());
  return {};
}

std::expected<void, std::string> write_new_file(const std::string& path,
                                                std::span<const uint8_t> bytes) {
  platform::Fs& fs = host_fs();
  auto file = fs.create_new(path, 0600);
  if (!file) return os_failure(path, file.error());
  auto written =
      fs.write(*file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto closed = fs.close(*file);
  if (written && closed) return {};
  (void)fs.remove_file(path);
  return os_failure(path, written ? closed.error() : written.error());
}

std::expected<std::string, std::string> read_file_text(const std::string& path) {
  auto text = host_fs().read_file(path);
  if (!text) return os_failure(path, text.error());
  return std::move(*text);
}

}  // namespace quillory::shell

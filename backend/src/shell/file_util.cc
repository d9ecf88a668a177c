/*
 * Wraps the host Fs's whole-file calls so that a failure comes back as one text beginning with the
 * path.
 */
#include "shell/file_util.h"

#include <fmt/format.h>

namespace quillory::shell {
namespace {

std::unexpected<std::string> os_failure(const std::string& path, const platform::FsError& err) {
  return std::unexpected(fmt::format("{}: {}", path, err.message()));
}

// A view of the caller's bytes, not a copy; the length travels with it, so zero bytes do not cut
// the content short.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::expected<void, std::string> write_file_atomic(platform::Fs& fs, const std::string& path,
                                                   std::span<const uint8_t> bytes) {
  auto written = fs.write_atomic(path, as_text(bytes));
  if (!written) return os_failure(path, written.error());
  return {};
}

std::expected<void, std::string> write_new_file(platform::Fs& fs, const std::string& path,
                                                std::span<const uint8_t> bytes) {
  // A failure here returns before the removal below, so a file that already stood at the path is
  // not deleted.
  auto file = fs.create_new(path, 0600);
  if (!file) return os_failure(path, file.error());
  auto written = fs.write(*file, as_text(bytes));
  // Closes even after a failed write, so the handle is released before the removal, and a failed
  // close counts as a failed write.
  auto closed = fs.close(*file);
  if (written && closed) return {};
  (void)fs.remove_file(path);
  return os_failure(path, written ? closed.error() : written.error());
}

std::expected<std::string, std::string> read_file_text(platform::Fs& fs, const std::string& path) {
  auto text = fs.read_file(path);
  if (!text) return os_failure(path, text.error());
  return std::move(*text);
}

}  // namespace quillory::shell

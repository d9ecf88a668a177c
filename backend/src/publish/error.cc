/*
 * Builds publishing errors and turns them into the text the user sees. File-system failures pass
 * through `from_fs` into the I/O kind, so they show the same "io error: " prefix as errors made
 * directly with `io`.
 */
#include "publish/error.h"

#include <fmt/format.h>

namespace quillory::publish {

PublishError PublishError::io(std::string text) {
  return PublishError{PublishErrorKind::kIo, std::move(text)};
}

PublishError PublishError::schema(std::string text) {
  return PublishError{PublishErrorKind::kSchema, std::move(text)};
}

PublishError PublishError::from_fs(const platform::FsError& error) { return io(error.message()); }

std::string display_publish_error(const PublishError& error) {
  using enum PublishErrorKind;
  // There is no default label, so compilers can warn when a new kind lacks its text.
  switch (error.kind) {
    case kNotAuthenticated:
      return "not authenticated";
    case kTokenRejected:
      return "server rejected token";
    case kStaleBase:
      return "base version stale (server has newer)";
    case kBundleTooLarge:
      return "bundle too large";
    case kRateLimited:
      return fmt::format("rate limited; retry after {}s", error.retry_after_secs);
    case kNetwork:
      return "network error: " + error.text;
    case kIo:
      return "io error: " + error.text;
    case kSchema:
      return "schema/validation error: " + error.text;
    case kPublisherUnavailable:
      return "publisher unavailable: " + error.text;
    case kNotImplemented:
      return "not implemented: " + error.text;
  }
  // Reached only when `kind` holds a value outside the enumerators.
  return "io error: " + error.text;
}

}  // namespace quillory::publish

// PublishError: the error value of every publishing operation, and its display texts.
//
// A publishing command that fails answers `display_publish_error(error)` and nothing
// else. Only `kIo` and `kSchema` are raised by this application; the other kinds
// belong to publishers that talk to a hosting server. Thread rule: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace quillory::publish {

// The kinds in their fixed order.
enum class PublishErrorKind {
  kNotAuthenticated,      // "not authenticated"
  kTokenRejected,         // "server rejected token"
  kStaleBase,             // "base version stale (server has newer)"
  kBundleTooLarge,        // "bundle too large"
  kRateLimited,           // "rate limited; retry after {}s"
  kNetwork,               // "network error: {}"
  kIo,                    // "io error: {}"
  kSchema,                // "schema/validation error: {}"
  kPublisherUnavailable,  // "publisher unavailable: {}"
  kNotImplemented,        // "not implemented: {}"
};

struct PublishError {
  PublishErrorKind kind = PublishErrorKind::kIo;
  std::string text;               // the message of the kinds that carry one
  uint64_t retry_after_secs = 0;  // kRateLimited only

  static PublishError io(std::string text);
  static PublishError schema(std::string text);
  // An Io error with the system's text for a failed file-system call.
  static PublishError from_fs(const platform::FsError& error);
};

// "io error: No such file or directory (os error 2)", "rate limited; retry after 30s", ...
std::string display_publish_error(const PublishError& error);

template <class T>
using Expected = std::expected<T, PublishError>;

// Returns the error of `expr` (an Expected) from the enclosing function.
#define QUILLORY_PUBLISH_TRY(expr)                                      \
  do {                                                                  \
    auto quillory_publish_try_ = (expr);                                \
    if (!quillory_publish_try_) {                                       \
      return std::unexpected(std::move(quillory_publish_try_.error())); \
    }                                                                   \
  } while (0)

}  // namespace quillory::publish

// Log targets: each module logs through the logger named after its target
// ("quillory_lib::zip_import", "quillory_lib::fileutils", ...), so that a reader of
// the log can filter by module.
//
// Thread rule: callable from any thread.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <string>

namespace quillory::platform {

// The logger of one log target (created from the default logger on first use).
std::shared_ptr<spdlog::logger> target_logger(const std::string& target);

}  // namespace quillory::platform

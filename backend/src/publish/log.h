// The publisher's log: its warnings go to the application log with every other
// module's, under a target of their own.
//
// Thread rule: callable from any thread.
#pragma once

#include <memory>

#include "platform/log.h"

namespace quillory::publish {

inline constexpr char kPublishLogTarget[] = "quillory_lib::publishers::local_html";

inline std::shared_ptr<spdlog::logger> publish_log() {
  return platform::target_logger(kPublishLogTarget);
}

}  // namespace quillory::publish

// The application log: spdlog records of level info and above, written to the
// standard output and to size-limited files whose full predecessors are set aside
// under a time-stamped name and kept (start-up prunes those older than 7 days).
//
// Thread rule: start_logging runs once on the main thread before any other thread
// logs; the sinks are thread-safe afterwards.
#pragma once

#include <spdlog/details/file_helper.h>
#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace quillory::shell {

inline constexpr size_t kMaxLogFileBytes = 5242880;

// A file sink that, when the next record would take the file past `max_bytes`,
// renames it to "{stem}_{YYYY-MM-DD_HH-MM-SS}{ext}" (with "-N" added when that name
// is taken) and starts a new one. Nothing is ever deleted here. The records are
// written by spdlog's own file helper; the setting aside goes through `fs`, which
// must outlive the sink.
class KeepAllRotatingSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  KeepAllRotatingSink(platform::Fs& fs, std::filesystem::path file, size_t max_bytes);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void rotate();

  platform::Fs& fs_;
  const std::filesystem::path file_;
  const size_t max_bytes_;
  spdlog::details::file_helper helper_;  // guarded by the base sink's mutex
  size_t size_ = 0;                      // guarded by the base sink's mutex
};

// Deletes the files "debug*.log" directly in `folder` whose last write lies more than
// 7 days before `now`. Folders, symbolic links, unreadable entries and files written
// after `now` are left alone; every failure is ignored.
void prune_old_logs(platform::Fs& fs, const std::filesystem::path& folder,
                    std::filesystem::file_time_type now);

struct LogFiles {
  std::filesystem::path log_folder;    // the product's log folder ("debug.log")
  std::filesystem::path app_log_file;  // the per-application log file
};

// Installs the default logger: standard output, the per-application file, and
// "debug.log" in the log folder, each record once; each file capped at kMaxLogFileBytes. Folders
// are created as needed; a file that cannot be opened is left out with a line on the standard error
// stream.
void start_logging(platform::Fs& fs, const LogFiles& files);

}  // namespace quillory::shell

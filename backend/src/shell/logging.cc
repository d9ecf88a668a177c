/*
 * Builds the default logger and keeps its files within a size limit. Each record goes to standard
 * output and to the file sinks that could be opened; a sink counts the bytes it has written and,
 * before a record that would pass the limit, renames its file and opens a fresh one. Pruning is a
 * separate pass over a folder, which picks files by name and age.
 */
#include "shell/logging.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "platform/log.h"

namespace quillory::shell {

namespace stdfs = std::filesystem;

KeepAllRotatingSink::KeepAllRotatingSink(platform::Fs& fs, stdfs::path file, size_t max_bytes)
    : fs_(fs), file_(std::move(file)), max_bytes_(max_bytes) {
  helper_.open(file_.string(), /*truncate=*/false);
  // Starts from what an earlier run left in the file, so the limit holds across restarts.
  size_ = helper_.size();
}

void KeepAllRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  // With a limit of 5242880 and 5242800 bytes counted, a record of 80 still fits and one of 81
  // rotates first. An empty file is not rotated, so a record larger than the limit is written
  // whole.
  if (size_ > 0 && size_ + formatted.size() > max_bytes_) rotate();
  helper_.write(formatted);
  size_ += formatted.size();
}

void KeepAllRotatingSink::flush_() { helper_.flush(); }

void KeepAllRotatingSink::rotate() {
  helper_.close();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string stamp = fmt::format("{:%Y-%m-%d_%H-%M-%S}", local);
  const stdfs::path dir = file_.parent_path();
  const std::string stem = file_.stem().string();
  const std::string ext = file_.extension().string();
  stdfs::path target = dir / fmt::format("{}_{}{}", stem, stamp, ext);
  // A second rotation within the same second finds "debug_{stamp}.log" taken and uses
  // "debug_{stamp}-1.log"; without this check the replacing rename would overwrite the earlier
  // log.
  for (int n = 1; fs_.exists(target.string()); ++n) {
    target = dir / fmt::format("{}_{}-{}{}", stem, stamp, n, ext);
  }
  const bool moved =
      fs_.rename(file_.string(), target.string(), platform::RenameMode::kReplace).has_value();
  // A failed rename keeps appending to the same file rather than losing records.
  helper_.open(file_.string(), /*truncate=*/false);
  // After a failed rename the count restarts at zero, so the next attempt comes after another
  // max_bytes_ and not at every record.
  size_ = moved ? helper_.size() : 0;
}

void prune_old_logs(platform::Fs& fs, const stdfs::path& folder, stdfs::file_time_type now) {
  constexpr auto kMaxAge = std::chrono::seconds(604800);
  auto entries = fs.list_dir(folder.string());
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (!entry.name.starts_with("debug") || !entry.name.ends_with(".log")) continue;
    const std::string path = platform::join_path(folder.string(), entry.name);
    auto st = fs.lstat(path);
    if (!st || st->type != platform::FileType::kRegular) continue;
    const auto written = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(st->modified.secs)) +
        std::chrono::nanoseconds(st->modified.nanos));
    if (written > now) continue;
    // A file exactly 604800 seconds (7 days) old stays.
    if (now - written > kMaxAge) (void)fs.remove_file(path);
  }
}

void start_logging(platform::Fs& fs, const LogFiles& files) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  const stdfs::path targets[] = {files.app_log_file, files.log_folder / "debug.log"};
  for (const stdfs::path& file : targets) {
    // A folder that cannot be made shows as the file that cannot be opened.
    (void)fs.create_dirs(file.parent_path().string());
    try {
      sinks.push_back(std::make_shared<KeepAllRotatingSink>(fs, file, kMaxLogFileBytes));
    } catch (const spdlog::spdlog_ex& e) {
      std::fprintf(stderr, "cannot open the log file %s: %s\n", file.c_str(), e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("quillory", sinks.begin(), sinks.end());
  // Each record one line of plain text, whatever outside text it holds.
  logger->set_formatter(platform::escaping_formatter());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace quillory::shell

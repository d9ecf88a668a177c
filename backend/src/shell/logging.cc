#include "shell/logging.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

namespace quillory::shell {

namespace fs = std::filesystem;

KeepAllRotatingSink::KeepAllRotatingSink(fs::path file, size_t max_bytes)
    : file_(std::move(file)), max_bytes_(max_bytes) {
  helper_.open(file_.string(), /*truncate=*/false);
  size_ = helper_.size();
}

void KeepAllRotatingSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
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
  const fs::path dir = file_.parent_path();
  const std::string stem = file_.stem().string();
  const std::string ext = file_.extension().string();
  fs::path target = dir / fmt::format("{}_{}{}", stem, stamp, ext);
  std::error_code ec;
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = dir / fmt::format("{}_{}-{}{}", stem, stamp, n, ext);
  }
  fs::rename(file_, target, ec);
  // A failed rename keeps appending to the same file rather than losing records.
  helper_.open(file_.string(), /*truncate=*/false);
  size_ = ec ? 0 : helper_.size();
}

void prune_old_logs(const fs::path& folder, fs::file_time_type now) {
  constexpr auto kMaxAge = std::chrono::seconds(604800);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code entry_ec;
    const fs::file_status status = entry.symlink_status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("debug") || !name.ends_with(".log")) continue;
    const fs::file_time_type written = entry.last_write_time(entry_ec);
    if (entry_ec || written > now) continue;
    if (now - written > kMaxAge) fs::remove(entry.path(), entry_ec);
  }
}

void start_logging(const LogFiles& files) {
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  const fs::path targets[] = {files.app_log_file, files.log_folder / "debug.log"};
  for (const fs::path& file : targets) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    try {
      sinks.push_back(std::make_shared<KeepAllRotatingSink>(file, kMaxLogFileBytes));
    } catch (const spdlog::spdlog_ex& e) {
      std::fprintf(stderr, "cannot open the log file %s: %s\n", file.c_str(), e.what());
    }
  }
  auto logger = std::make_shared<spdlog::logger>("quillory", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace quillory::shell

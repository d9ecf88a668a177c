#include "publish/destination_records.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/app_folders.h"

namespace quillory::publish {
namespace {

// A path with ".", ".." and repeated or trailing "/" taken out, as written.
std::string normal_form(std::string_view path) {
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string resolved(platform::Fs& fs, std::string_view path) {
  return path.starts_with('/') ? platform::resolve_path(fs, path) : normal_form(path);
}

}  // namespace

std::optional<std::string> DestinationRecords::place(std::string_view vault,
                                                     std::string_view dest) const {
  const auto record = platform::read_json(*fs_, path_);
  if (!record || !record->is_object()) return std::nullopt;
  const auto list = record->find(resolved(*fs_, vault));
  if (list == record->end() || !list->is_array()) return std::nullopt;
  const std::string written = normal_form(dest);
  const std::string led = resolved(*fs_, dest);
  if (!led.starts_with('/')) return std::nullopt;
  for (const auto& item : *list) {
    if (item.is_object() && item.value("written", "") == written &&
        item.value("resolved", "") == led) {
      return led;
    }
  }
  return std::nullopt;
}

Expected<void> DestinationRecords::add(std::string_view vault, std::string_view dest,
                                       std::string_view place) const {
  nlohmann::json record = nlohmann::json::object();
  if (auto read = platform::read_json(*fs_, path_); read && read->is_object()) {
    record = std::move(*read);
  }
  nlohmann::json& list = record[resolved(*fs_, vault)];
  if (!list.is_array()) list = nlohmann::json::array();
  const nlohmann::json item{{"written", normal_form(dest)}, {"resolved", place}};
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
  std::string text;
  try {
    text = record.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PublishError::io(std::string("JSON error: ") + e.what()));
  }
  if (auto written = fs_->write_atomic(path_, text); !written) {
    return std::unexpected(PublishError::from_fs(written.error()));
  }
  return {};
}

}  // namespace quillory::publish

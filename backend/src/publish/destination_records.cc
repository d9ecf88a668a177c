/*
 * Keeps the user's folder picks in one JSON file and looks them up again. The file is an object
 * keyed by the resolved vault path; each value is an array of picks holding the written path, the
 * resolved path and the vault's id and inode. `add` writes such a pick and `place` accepts it only
 * while all of these still match, so both must derive keys and paths through the same two helpers.
 */
#include "publish/destination_records.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/app_folders.h"
#include "platform/own_folder.h"

namespace quillory::publish {
namespace {

// A path with ".", ".." and repeated or trailing "/" taken out, as written.
std::string normal_form(std::string_view path) {
  // Works on the text alone and follows no link: "/srv/site/../pub/" becomes "/srv/pub".
  std::string text = std::filesystem::path(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::string resolved(platform::Fs& fs, std::string_view path) {
  // A relative path is only normalized and stays relative, which `place` relies on to turn it
  // down.
  return path.starts_with('/') ? platform::resolve_path(fs, path) : normal_form(path);
}

}  // namespace

DestinationPlace DestinationRecords::place(std::string_view vault, std::string_view dest) const {
  const auto record = platform::read_json(*fs_, path_);
  // A record that cannot be read, or is not an object, counts as holding no pick: the error text
  // stays empty.
  if (!record || !record->is_object()) return std::unexpected(std::string());
  const auto list = record->find(resolved(*fs_, vault));
  if (list == record->end() || !list->is_array()) return std::unexpected(std::string());
  const std::string written = normal_form(dest);
  const std::string led = resolved(*fs_, dest);
  if (!led.starts_with('/')) return std::unexpected(std::string());
  std::string why;
  for (const auto& item : *list) {
    // Both forms must match. If "/home/u/site" led to "/srv/a" when picked and now leads to
    // "/srv/b", the item is passed over as if nothing were recorded.
    if (!item.is_object() || item.value("written", "") != written ||
        item.value("resolved", "") != led) {
      continue;
    }
    const auto vault_of = item.find("vault");
    if (vault_of == item.end() || !vault_of->is_object()) {
      // Only remembers the reason and goes on, since a later item for the same folder may still be
      // accepted.
      why = fmt::format(
          "the publishing destination {} was picked before this install recorded which vault "
          "it was picked for: pick the folder again in the folder dialog",
          dest);
      continue;
    }
    auto identity = platform::vault_identity(*fs_, vault, false);
    // The id and the inode must both match, so a copy that carries the same id is still told
    // apart. An identity that cannot be read ends in the refusal below.
    if (identity && vault_of->value("id", "") == identity->id &&
        vault_of->value("inode", uint64_t{0}) == identity->inode) {
      return led;
    }
    why = fmt::format(
        "the publishing destination {} was picked for another vault that was at {}: pick the "
        "folder again in the folder dialog",
        dest, vault);
  }
  return std::unexpected(std::move(why));
}

Expected<void> DestinationRecords::add(std::string_view vault, std::string_view dest,
                                       std::string_view place) const {
  // Comes first, so that a vault without an identity leaves the record file untouched.
  auto identity = platform::vault_identity(*fs_, vault, true);
  if (!identity) return std::unexpected(PublishError::io(std::move(identity.error().text)));
  nlohmann::json record = nlohmann::json::object();
  // When no object can be read, the record starts out empty and the write below puts it in the
  // file's place.
  if (auto read = platform::read_json(*fs_, path_); read && read->is_object()) {
    record = std::move(*read);
  }
  // Indexing creates a null entry for a vault not seen before, which the next line turns into an
  // array.
  nlohmann::json& list = record[resolved(*fs_, vault)];
  if (!list.is_array()) list = nlohmann::json::array();
  const std::string written = normal_form(dest);
  // A pick replaces what was recorded for the same folder, an older vault's included.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const nlohmann::json& item) {
                              return item.is_object() && item.value("written", "") == written;
                            }),
             list.end());
  list.push_back({{"written", written},
                  {"resolved", place},
                  {"vault", {{"id", identity->id}, {"inode", identity->inode}}}});
  std::string text;
  try {
    // dump() throws on strings that are not valid UTF-8, which a path can be; the exception
    // becomes an error value here, before anything is written.
    text = record.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(PublishError::io(std::string("JSON error: ") + e.what()));
  }
  if (auto written_file = fs_->write_atomic(path_, text); !written_file) {
    return std::unexpected(PublishError::from_fs(written_file.error()));
  }
  return {};
}

}  // namespace quillory::publish

#include "storage/legacy_meta_file.h"

#include "ipc/record_text.h"

namespace quillory::storage {
namespace {

using ipc::Presence;

// The entries are read from the text itself, so that a field written twice inside
// one entry is refused; an item key written twice keeps its later entry.
std::optional<std::string> entries_from_text(ipc::JsonText& in, LegacyMetaFile& out) {
  auto entries = ipc::read_map_text<FileItemMetadata>(in, [](ipc::JsonText& entry) {
    return ipc::read_record_text(entry,
                                 ipc::TextRecord<FileItemMetadata>{file_item_metadata_layout()});
  });
  if (!entries) return std::move(entries.error());
  out.entries = std::move(*entries);
  return std::nullopt;
}

const ipc::TextRecord<LegacyMetaFile>& file_record() {
  static const ipc::RecordLayout<LegacyMetaFile> layout{
      "LegacyMetaFile",
      {ipc::field(
          "entries", &LegacyMetaFile::entries,
          [](const ipc::Json& v) {
            return ipc::read_map(v, ipc::record_reader(file_item_metadata_layout()));
          },
          Presence::kDefault)}};
  static const ipc::TextRecord<LegacyMetaFile> record{layout, {{"entries", entries_from_text}}};
  return record;
}

}  // namespace

std::expected<LegacyMetaFile, std::string> legacy_meta_file_from_json(std::string_view text) {
  return ipc::record_from_json_text(text, file_record());
}

}  // namespace quillory::storage

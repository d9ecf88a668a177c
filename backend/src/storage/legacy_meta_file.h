// The older form of a folder vault's item metadata: ".quillory/metadata.json",
// an object whose member "entries" maps item keys to FileItemMetadata objects.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "storage/records.h"

namespace quillory::storage {

struct LegacyMetaFile {
  std::map<std::string, FileItemMetadata> entries;
};

// Reads the whole file text; the error is the reader's message. A missing
// "entries" gives an empty map; a key written twice keeps its later entry.
[[nodiscard]] std::expected<LegacyMetaFile, std::string> legacy_meta_file_from_json(
    std::string_view text);

}  // namespace quillory::storage

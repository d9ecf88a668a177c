// Hosted publishing without a server: records a note's manifest and its address on
// the hosted site, uploads nothing and contacts nothing.
//
// Thread rule: stateless; the manifest file is the only thing it shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_reader.h"
#include "platform/fs.h"
#include "publish/error.h"
#include "publish/records.h"

namespace quillory::publish {

// The hosted site's address (no trailing "/") and name, recorded in its publications.
inline constexpr std::string_view kHostedSiteUrl = "https://publish.quillory.example";
inline constexpr std::string_view kHostedSiteName = "Quillory Publish";

struct PublishOptions {
  std::string user_id;
  std::optional<std::string> slug;  // none: derived from the note path
  std::vector<std::string> tags;
  std::string publisher_id;
};

// The object form (other keys skipped) or an array of exactly four values.
[[nodiscard]] ipc::Read<PublishOptions> publish_options_from_value(const ipc::Json& value);

// The note's file stem ("/" and "\" separate; last extension dropped; "untitled"
// when there is no last name), lower-cased, spaces and "_" turned into "-".
std::string slug_from_note_path(std::string_view note_path);

// Replaces the slug's manifest with one holding a single publication on the hosted
// site at time `now` (Unix seconds), and answers that publication.
[[nodiscard]] Expected<PublishResult> publish_note_stub(platform::Fs& fs, std::string_view vault,
                                                        std::string_view note_path,
                                                        const PublishOptions& opts, uint64_t now);

}  // namespace quillory::publish

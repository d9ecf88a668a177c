// The publishing records shared by every publishing command, with their JSON forms.
//
// Readers take the object form (snake_case keys) or the array form (values in field
// order) of a parsed value; published_manifest_from_json reads a manifest file's
// text, refusing a field given twice and ending every message with its position.
// Writers emit every field in declared order, optional values as null; the pretty
// form is the manifest file's. Thread rule: plain values and stateless functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/value_reader.h"
#include "ipc/value_writer.h"
#include "platform/app_folders.h"
#include "publish/error.h"

namespace quillory::publish {

// Marks the local HTML publisher's entries in manifests; also the name of its
// settings folder.
inline constexpr std::string_view kLocalPublisherId = platform::kLocalPublisherId;
inline constexpr std::string_view kLocalPublisherName = "Local HTML Publisher";

enum class ItemKind { kNote, kCollection };

struct Publication {
  std::string publisher_id;
  std::string publisher_display_name;
  std::string url;
  std::string version_id;
  std::map<std::string, std::string> files;  // written empty; read and kept as given
  uint64_t size_bytes = 0;
  std::string published_at;  // Unix seconds as decimal text, held as given
  bool operator==(const Publication&) const = default;
};

// One published note or collection, kept as "<slug>.manifest.json" in the vault.
struct PublishedManifest {
  uint32_t schema_version = 1;
  std::string stable_id;
  std::string user_id;
  std::string slug;
  ItemKind kind = ItemKind::kNote;
  std::vector<std::string> tags;
  std::vector<std::string> source_paths;
  std::vector<Publication> publications;
  bool operator==(const PublishedManifest&) const = default;
};

struct PublishResult {
  std::string url;
  std::string version_id;
  uint64_t size_bytes = 0;
  std::string published_at;
};

struct LocalPublicationSummary {
  std::string stable_id;
  std::string title;
  ItemKind kind = ItemKind::kNote;
  std::string slug;
  std::string url;
  std::vector<std::string> tags;
  uint64_t size_bytes = 0;
  std::string published_at;
};

struct PublisherStatus {
  bool authenticated = true;
  std::optional<std::string> account_summary;
  std::optional<uint64_t> quota_used_bytes;
  std::optional<uint64_t> quota_total_bytes;
};

// A file that a note's Markdown links, as its caller hands it over.
struct NoteAssetInput {
  std::string ext;  // without the leading dot; not examined when read
  std::vector<uint8_t> bytes;
  bool operator==(const NoteAssetInput&) const = default;
};

// A note handed to the publisher whole; the publisher never reads the vault.
struct NoteInput {
  std::string slug;  // checked by the publisher, not the reader
  std::string title;
  std::string date_iso;  // free text
  std::string excerpt;
  std::vector<std::string> tags;
  std::optional<std::string> author;
  std::string source_md;
  // The link text under which the Markdown refers to a file, to that file.
  std::map<std::string, NoteAssetInput> assets;
  bool operator==(const NoteInput&) const = default;
};

// --- readers of parsed values (IPC arguments); messages as the JSON reader words them ---

[[nodiscard]] ipc::Read<ItemKind> deserialize_item_kind(const ipc::Json& value);
[[nodiscard]] ipc::Read<Publication> publication_from_value(const ipc::Json& value);
[[nodiscard]] ipc::Read<PublishedManifest> published_manifest_from_value(const ipc::Json& value);
// An object, or an array of 7 or 8 values ("struct NoteInput with 8 elements").
[[nodiscard]] ipc::Read<NoteInput> note_input_from_value(const ipc::Json& value);
[[nodiscard]] ipc::Read<NoteAssetInput> note_asset_input_from_value(const ipc::Json& value);
// The `notes` argument: an array of notes; the first bad element fails the whole list.
[[nodiscard]] ipc::Read<std::vector<NoteInput>> note_input_list_from_value(const ipc::Json& value);

// --- the manifest file's text: one value, white space around it; a repeated field is
// refused; messages end with " at line {} column {}" ---
[[nodiscard]] ipc::Read<PublishedManifest> published_manifest_from_json(std::string_view text);

// --- writers ---

std::string_view serialize_item_kind(ItemKind kind);  // "Note" or "Collection"

void to_json(ipc::OrderedJson& out, ItemKind kind);
void to_json(ipc::OrderedJson& out, const Publication& publication);
void to_json(ipc::OrderedJson& out, const PublishedManifest& manifest);
void to_json(ipc::OrderedJson& out, const PublishResult& result);
void to_json(ipc::OrderedJson& out, const LocalPublicationSummary& summary);
void to_json(ipc::OrderedJson& out, const PublisherStatus& status);

enum class JsonForm { kCompact, kPretty };

// The compact text (command results) or the pretty text (files: two-space indentation,
// no final line break); a writer failure is a Schema error.
[[nodiscard]] Expected<std::string> serialize_json(const ipc::OrderedJson& value, JsonForm form);
[[nodiscard]] Expected<std::string> serialize_published_manifest(const PublishedManifest& manifest,
                                                                 JsonForm form);

}  // namespace quillory::publish

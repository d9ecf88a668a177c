/*
 * Converts the publishing records to and from JSON. Parsed values are read through one static
 * field layout per record; a manifest can also be read straight from text, with the same layouts
 * but its own readers for the kind and the publications. Writing goes the other way through the
 * to_json overloads, which serialize_json turns into text. Key names are spelled out both in the
 * layouts and in the to_json functions, so a renamed field has to change in both places.
 */
#include "publish/records.h"

#include "ipc/record_text.h"

namespace quillory::publish {

using ipc::field;
using ipc::Json;
using ipc::OrderedJson;
using ipc::Presence;
using ipc::Read;
using ipc::RecordLayout;

namespace {

// The order counts: deserialize_item_kind takes index 0 as a note and any other index as a
// collection, so a name added here would be read as a collection until that mapping grows too.
const ipc::EnumLayout kItemKinds{{"Note", "Collection"}};

// Built on the first call and kept for the life of the program, so the reference handed out stays
// valid. It serves both publication_from_value and publication_text.
const RecordLayout<Publication>& publication_layout() {
  static const RecordLayout<Publication> layout{
      "Publication",
      {
          field("publisher_id", &Publication::publisher_id, ipc::read_string),
          field("publisher_display_name", &Publication::publisher_display_name, ipc::read_string),
          field("url", &Publication::url, ipc::read_string),
          field("version_id", &Publication::version_id, ipc::read_string),
          field("files", &Publication::files, ipc::read_string_map),
          field("size_bytes", &Publication::size_bytes, ipc::read_u64),
          field("published_at", &Publication::published_at, ipc::read_string),
      }};
  return layout;
}

// The readers given here for kind and publications work on parsed values; manifest_text puts text
// readers in place of both.
const RecordLayout<PublishedManifest>& manifest_layout() {
  static const RecordLayout<PublishedManifest> layout{
      "PublishedManifest",
      {
          field("schema_version", &PublishedManifest::schema_version, ipc::read_u32),
          field("stable_id", &PublishedManifest::stable_id, ipc::read_string),
          field("user_id", &PublishedManifest::user_id, ipc::read_string),
          field("slug", &PublishedManifest::slug, ipc::read_string),
          field("kind", &PublishedManifest::kind, deserialize_item_kind),
          field("tags", &PublishedManifest::tags, ipc::read_string_list),
          field("source_paths", &PublishedManifest::source_paths, ipc::read_string_list),
          field("publications", &PublishedManifest::publications,
                [](const Json& v) { return ipc::read_list(v, publication_from_value); }),
      }};
  return layout;
}

const RecordLayout<NoteAssetInput>& note_asset_layout() {
  static const RecordLayout<NoteAssetInput> layout{
      "NoteAssetInput",
      {
          field("ext", &NoteAssetInput::ext, ipc::read_string),
          field("bytes", &NoteAssetInput::bytes, ipc::read_bytes),
      }};
  return layout;
}

// Each entry of the assets map is read by note_asset_input_from_value, so one asset follows
// note_asset_layout.
const RecordLayout<NoteInput>& note_layout() {
  static const RecordLayout<NoteInput> layout{
      "NoteInput",
      {
          field("slug", &NoteInput::slug, ipc::read_string),
          field("title", &NoteInput::title, ipc::read_string),
          field("date_iso", &NoteInput::date_iso, ipc::read_string),
          field("excerpt", &NoteInput::excerpt, ipc::read_string, Presence::kDefault),
          field("tags", &NoteInput::tags, ipc::read_string_list, Presence::kDefault),
          field("author", &NoteInput::author, ipc::read_opt_string, Presence::kDefault),
          field("source_md", &NoteInput::source_md, ipc::read_string),
          field(
              "assets", &NoteInput::assets,
              [](const Json& v) { return ipc::read_map(v, note_asset_input_from_value); },
              Presence::kDefault),
      }};
  return layout;
}

// `kind` in a file: a string or a one-key object; anything else is not a value the
// enumeration can start with.
std::optional<std::string> kind_from_text(ipc::JsonText& in, PublishedManifest& out) {
  // An empty optional differs from both characters, so the end of the input enters this branch too
  // and is told apart inside: a file that stops here gets the EOF message, a value such as 7 gets
  // "expected value".
  const std::optional<char> c = in.peek();
  if (c != '"' && c != '{') {
    if (!c) return in.at("EOF while parsing a value");
    return in.fail_here("expected value");
  }
  // Taken before in.value() consumes the value. The error of deserialize_item_kind comes from a
  // parsed value and carries no place in the text, so an unknown kind such as "Page" is reported
  // with this one.
  const ipc::TextPosition where = in.value_position();
  auto v = in.value();
  if (!v) return std::move(v.error());
  auto kind = deserialize_item_kind(*v);
  if (!kind) return ipc::JsonText::at(where, kind.error());
  out.kind = *kind;
  // A field reader answers the error text, so an empty optional means the field was read.
  return std::nullopt;
}

const ipc::TextRecord<Publication>& publication_text() {
  static const ipc::TextRecord<Publication> record{publication_layout()};
  return record;
}

// Elements are read from the text one by one with publication_text. The manifest's list is
// assigned only once the whole list has been read, so a bad element leaves it untouched.
std::optional<std::string> publications_from_text(ipc::JsonText& in, PublishedManifest& out) {
  auto list = ipc::read_list_text<Publication>(in, [](ipc::JsonText& element) {
    return ipc::read_record_text(element, publication_text());
  });
  if (!list) return std::move(list.error());
  out.publications = std::move(*list);
  return std::nullopt;
}

// The keys of the replacements are field names of manifest_layout and have to follow a rename
// there.
const ipc::TextRecord<PublishedManifest>& manifest_text() {
  static const ipc::TextRecord<PublishedManifest> record{
      manifest_layout(), {{"kind", kind_from_text}, {"publications", publications_from_text}}};
  return record;
}

}  // namespace

Read<ItemKind> deserialize_item_kind(const Json& value) {
  auto index = ipc::read_enum(value, kItemKinds);
  if (!index) return std::unexpected(std::move(index.error()));
  return *index == 0 ? ItemKind::kNote : ItemKind::kCollection;
}

Read<Publication> publication_from_value(const Json& value) {
  return ipc::read_record(value, publication_layout());
}

Read<PublishedManifest> published_manifest_from_value(const Json& value) {
  return ipc::read_record(value, manifest_layout());
}

Read<NoteInput> note_input_from_value(const Json& value) {
  return ipc::read_record(value, note_layout());
}

Read<NoteAssetInput> note_asset_input_from_value(const Json& value) {
  return ipc::read_record(value, note_asset_layout());
}

Read<std::vector<NoteInput>> note_input_list_from_value(const Json& value) {
  return ipc::read_list(value, note_input_from_value);
}

// Unlike published_manifest_from_value, this goes through manifest_text, so errors in the kind can
// name their position in the file.
Read<PublishedManifest> published_manifest_from_json(std::string_view text) {
  return ipc::record_from_json_text(text, manifest_text());
}

// The names must equal those in kItemKinds, or a manifest written here could not be read back.
std::string_view serialize_item_kind(ItemKind kind) {
  return kind == ItemKind::kNote ? "Note" : "Collection";
}

// Lets a kind stand directly in the initializer lists below, as in {"kind", m.kind}.
void to_json(OrderedJson& out, ItemKind kind) { out = serialize_item_kind(kind); }

// The files value starts as an object, so a publication without files, as a local publish makes
// them, is written with {} and not null. Keys keep the order in which they are listed.
void to_json(OrderedJson& out, const Publication& p) {
  OrderedJson files = OrderedJson::object();
  for (const auto& [key, value] : p.files) files[key] = value;
  out = OrderedJson{{"publisher_id", p.publisher_id},
                    {"publisher_display_name", p.publisher_display_name},
                    {"url", p.url},
                    {"version_id", p.version_id},
                    {"files", std::move(files)},
                    {"size_bytes", p.size_bytes},
                    {"published_at", p.published_at}};
}

// Starting from an array keeps a manifest with no publications at [] and not null. Each push_back
// converts its element through the Publication overload above.
void to_json(OrderedJson& out, const PublishedManifest& m) {
  OrderedJson publications = OrderedJson::array();
  for (const Publication& p : m.publications) publications.push_back(p);
  out = OrderedJson{{"schema_version", m.schema_version},
                    {"stable_id", m.stable_id},
                    {"user_id", m.user_id},
                    {"slug", m.slug},
                    {"kind", m.kind},
                    {"tags", m.tags},
                    {"source_paths", m.source_paths},
                    {"publications", std::move(publications)}};
}

void to_json(OrderedJson& out, const PublishResult& r) {
  out = OrderedJson{{"url", r.url},
                    {"version_id", r.version_id},
                    {"size_bytes", r.size_bytes},
                    {"published_at", r.published_at}};
}

void to_json(OrderedJson& out, const LocalPublicationSummary& s) {
  out = OrderedJson{{"stable_id", s.stable_id},
                    {"title", s.title},
                    {"kind", s.kind},
                    {"slug", s.slug},
                    {"url", s.url},
                    {"tags", s.tags},
                    {"size_bytes", s.size_bytes},
                    {"published_at", s.published_at}};
}

void to_json(OrderedJson& out, const PublisherStatus& s) {
  out = OrderedJson{{"authenticated", s.authenticated},
                    {"account_summary", ipc::opt_json(s.account_summary)},
                    {"quota_used_bytes", ipc::opt_json(s.quota_used_bytes)},
                    {"quota_total_bytes", ipc::opt_json(s.quota_total_bytes)}};
}

// Encoding can fail; the encoder's message is then passed on as a schema error, so callers deal
// with one error type.
Expected<std::string> serialize_json(const OrderedJson& value, JsonForm form) {
  auto text = form == JsonForm::kCompact ? ipc::encode_compact(value) : ipc::encode_pretty(value);
  if (!text) return std::unexpected(PublishError::schema(std::move(text.error())));
  return std::move(*text);
}

// The conversion to OrderedJson runs the manifest's to_json, which brings in those of the kind and
// of each publication.
Expected<std::string> serialize_published_manifest(const PublishedManifest& manifest,
                                                   JsonForm form) {
  return serialize_json(OrderedJson(manifest), form);
}

}  // namespace quillory::publish

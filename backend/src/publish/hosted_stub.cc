/*
 * Derives a slug, a version and an address for one note and records them as a manifest.
 * publish_note_stub takes the slug from the options or from slug_from_note_path, then builds the
 * version from the time and the address from the user and the slug. ManifestStore::save checks the
 * slug and writes the file, so a bad slug comes back as its error.
 */
#include "publish/hosted_stub.h"

#include <fmt/format.h>

#include "platform/text.h"
#include "publish/manifest_store.h"

namespace quillory::publish {

ipc::Read<PublishOptions> publish_options_from_value(const ipc::Json& value) {
  using ipc::field;
  // Built once, on the first call, and shared by later ones; the language makes that first build
  // safe between threads.
  static const ipc::RecordLayout<PublishOptions> layout{
      "PublishOptions",
      {
          field("user_id", &PublishOptions::user_id, ipc::read_string),
          field("slug", &PublishOptions::slug, ipc::read_opt_string, ipc::Presence::kOptional),
          field("tags", &PublishOptions::tags, ipc::read_string_list),
          field("publisher_id", &PublishOptions::publisher_id, ipc::read_string),
      }};
  return ipc::read_record(value, layout);
}

std::string slug_from_note_path(std::string_view note_path) {
  std::string_view name;
  std::string_view rest = note_path;
  // Takes parts off the end until one decides the name. "/a/Trip.md/./" gives "", then ".", then
  // "Trip.md"; a path ending in ".." stops with no name and becomes "untitled".
  while (!rest.empty()) {
    const size_t sep = rest.find_last_of("/\\");
    const std::string_view last = sep == std::string_view::npos ? rest : rest.substr(sep + 1);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(0, sep);
    if (last.empty() || last == ".") continue;  // trailing separators and "." parts
    if (last != "..") name = last;
    break;
  }
  if (!name.empty()) {
    const size_t dot = name.rfind('.');
    // A dot in front is part of the name: ".env" stays whole, while "a.tar.gz" becomes "a.tar".
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  }
  std::string slug = platform::lower_utf8(name.empty() ? "untitled" : name);
  for (char& c : slug) {
    if (c == ' ' || c == '_') c = '-';
  }
  return slug;
}

Expected<PublishResult> publish_note_stub(platform::Fs& fs, std::string_view vault,
                                          std::string_view note_path, const PublishOptions& opts,
                                          uint64_t now) {
  // A slug in the options is used as it stands, without lower-casing or dashes.
  const std::string slug = opts.slug ? *opts.slug : slug_from_note_path(note_path);
  const std::string time = std::to_string(now);
  const std::string version = "stub-" + time;
  const std::string url = fmt::format("{}/u/{}/{}/", kHostedSiteUrl, opts.user_id, slug);
  PublishedManifest manifest{
      1,
      version,
      opts.user_id,
      slug,
      ItemKind::kNote,
      opts.tags,
      {std::string(note_path)},
      {Publication{opts.publisher_id, std::string(kHostedSiteName), url, version, {}, 0, time}}};
  // The earlier manifest of the slug is replaced unread, whatever it held.
  QUILLORY_PUBLISH_TRY(ManifestStore(fs, std::string(vault)).save(slug, manifest));
  return PublishResult{url, version, 0, time};
}

}  // namespace quillory::publish

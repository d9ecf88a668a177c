#include "publish/manifest_store.h"

#include <fmt/format.h>

#include "platform/app_folders.h"
#include "platform/utf8.h"
#include "publish/files.h"
#include "publish/slug.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kPublished = ".quillory/published";
constexpr std::string_view kManifestSuffix = ".manifest.json";

// The file's manifest; an Io error when it cannot be read as UTF-8 text. A link is
// never followed: it could stand for any file of the user's.
Expected<PublishedManifest> read_manifest_file(platform::Fs& fs, const std::string& path) {
  auto text = fs.read_file_no_link(path);
  if (!text) {
    return std::unexpected(PublishError::io(
        fmt::format("cannot read the manifest {}: {}", path, text.error().message())));
  }
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(PublishError::io("stream did not contain valid UTF-8"));
  }
  auto manifest = published_manifest_from_json(*text);
  if (!manifest) return std::unexpected(PublishError::schema(std::move(manifest.error())));
  return std::move(*manifest);
}

}  // namespace

std::string ManifestStore::published_dir() const { return platform::join_path(vault_, kPublished); }

std::string ManifestStore::tombstones_dir() const {
  return platform::join_path(published_dir(), ".tombstones");
}

std::string ManifestStore::manifest_path(std::string_view slug) const {
  return platform::join_path(published_dir(), std::string(slug) + std::string(kManifestSuffix));
}

Expected<void> ManifestStore::prepare() const {
  auto made = make_dirs_below(fs_, vault_, std::string(kPublished) + "/.tombstones");
  if (!made) return std::unexpected(std::move(made.error()));
  return {};
}

Expected<std::optional<PublishedManifest>> ManifestStore::load(std::string_view slug) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  QUILLORY_PUBLISH_TRY(refuse_links_below(fs_, vault_, kPublished));
  const std::string path = manifest_path(slug);
  if (!fs_.lstat(path)) return std::optional<PublishedManifest>();
  auto manifest = read_manifest_file(fs_, path);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::optional<PublishedManifest>(std::move(*manifest));
}

Expected<void> ManifestStore::save(std::string_view slug, const PublishedManifest& manifest) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  QUILLORY_PUBLISH_TRY(prepare());
  auto text = serialize_published_manifest(manifest, JsonForm::kPretty);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = fs_.write_atomic(manifest_path(slug), *text); !written) {
    return std::unexpected(PublishError::from_fs(written.error()));
  }
  return {};
}

Expected<std::string> ManifestStore::stage(std::string_view slug,
                                           const PublishedManifest& manifest) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto text = serialize_published_manifest(manifest, JsonForm::kPretty);
  if (!text) return std::unexpected(std::move(text.error()));
  auto staged = fs_.write_temp_sibling(manifest_path(slug), *text, false);
  if (!staged) return std::unexpected(PublishError::from_fs(staged.error()));
  return std::move(*staged);
}

Expected<void> ManifestStore::commit(const std::string& staged, std::string_view slug) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  if (auto moved = fs_.rename_staged(staged, manifest_path(slug), platform::RenameMode::kReplace);
      !moved) {
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  return {};
}

Expected<void> ManifestStore::remove(std::string_view slug, uint64_t now) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  QUILLORY_PUBLISH_TRY(prepare());
  const std::string path = manifest_path(slug);
  if (!fs_.lstat(path)) return {};
  const std::string tombstone =
      platform::join_path(tombstones_dir(), fmt::format("{}.{}.json", slug, now));
  if (auto moved = fs_.rename(path, tombstone, platform::RenameMode::kReplace); !moved) {
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  return {};
}

Expected<std::vector<PublishedManifest>> ManifestStore::list() const {
  const std::string dir = published_dir();
  std::vector<PublishedManifest> out;
  QUILLORY_PUBLISH_TRY(refuse_links_below(fs_, vault_, kPublished));
  if (!fs_.lstat(dir)) return out;
  auto entries = fs_.list_dir(dir);
  if (!entries) return std::unexpected(PublishError::from_fs(entries.error()));
  for (const platform::DirEntry& e : *entries) {
    if (e.name.starts_with('.') || !e.name.ends_with(kManifestSuffix) ||
        !platform::is_valid_utf8(e.name)) {
      continue;
    }
    const std::string path = platform::join_path(dir, e.name);
    auto st = fs_.lstat(path);
    if (!st || st->type != platform::FileType::kRegular) continue;
    // A damaged or unreadable manifest must not hide the others.
    if (auto manifest = read_manifest_file(fs_, path)) out.push_back(std::move(*manifest));
  }
  return out;
}

}  // namespace quillory::publish

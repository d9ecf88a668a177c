/*
 * Keeps manifests as files in a folder that is opened on first need and then reused. Every file
 * operation gets that folder from published(), either directly, when a missing folder just means
 * no manifests, or through prepare(), when the folders must exist. A batch goes through stage, a
 * sync by the caller, then commit; save does the whole write in one call. Errors of the file
 * system and of the parser are turned into PublishError here.
 */
#include "publish/manifest_store.h"

#include <fmt/format.h>

#include "platform/app_folders.h"
#include "platform/own_folder.h"
#include "platform/parallel.h"
#include "platform/utf8.h"
#include "publish/slug.h"

namespace quillory::publish {
namespace {

constexpr std::string_view kPublished = "published";
constexpr std::string_view kTombstones = ".tombstones";
// list() picks files by the same suffix that file_name() adds, so a change here hides manifests
// already on disk.
constexpr std::string_view kManifestSuffix = ".manifest.json";

std::string file_name(std::string_view slug) {
  return std::string(slug) + std::string(kManifestSuffix);
}

// The manifest in the file `name` of `dir`; an Io error when it cannot be read as
// UTF-8 text. A link is never followed: it could stand for any file of the user's.
Expected<PublishedManifest> read_manifest_file(platform::Fs& fs, const platform::OpenDir& dir,
                                               std::string_view name) {
  auto text = fs.read_file_at(dir, name, platform::kOwnFileLimit);
  if (!text) {
    return std::unexpected(PublishError::io(
        fmt::format("cannot read the manifest {}: {}", text.error().path, text.error().message())));
  }
  // Checked before parsing, so that wrongly encoded text is reported as an Io error and not as a
  // Schema error.
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(PublishError::io("stream did not contain valid UTF-8"));
  }
  auto manifest = published_manifest_from_json(*text);
  if (!manifest) return std::unexpected(PublishError::schema(std::move(manifest.error())));
  return std::move(*manifest);
}

}  // namespace

// prepare() hands out copies of the kept folder, so callers must be done with them before the
// store goes.
ManifestStore::~ManifestStore() {
  if (published_) (void)fs_.close(published_->handle);
  if (tombstones_) (void)fs_.close(tombstones_->handle);
}

std::string ManifestStore::published_dir() const {
  return platform::join_path(platform::vault_hidden_dir(vault_), kPublished);
}

std::string ManifestStore::tombstones_dir() const {
  return platform::join_path(published_dir(), kTombstones);
}

// Only joins the path: the slug is not checked and the file need not exist.
std::string ManifestStore::manifest_path(std::string_view slug) const {
  return platform::join_path(published_dir(), file_name(slug));
}

Expected<std::optional<platform::OpenDir>> ManifestStore::published(bool create) const {
  std::lock_guard lock(mutex_);
  // A load() may have opened the published folder alone. A later save() then finds published_ set
  // but tombstones_ empty, and must go on to make the tombstones folder.
  if (published_ && (tombstones_ || !create)) return published_;
  if (!published_) {
    auto dir = platform::open_own_dir(fs_, vault_, kPublished, create);
    if (!dir) {
      // Absence is not remembered, so a folder that appears later is found by the next call.
      if (dir.error().missing() && !create) return std::optional<platform::OpenDir>();
      return std::unexpected(PublishError::io(std::move(dir.error().text)));
    }
    published_ = std::move(*dir);
  }
  if (create) {
    auto dir =
        platform::open_own_dir(fs_, vault_, platform::join_path(kPublished, kTombstones), true);
    // The published folder stays kept when this fails; the next creating call tries only the
    // tombstones folder again.
    if (!dir) return std::unexpected(PublishError::io(std::move(dir.error().text)));
    tombstones_ = std::move(*dir);
  }
  return published_;
}

Expected<platform::OpenDir> ManifestStore::prepare() const {
  auto dir = published(true);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // With `create` set, published() either fails or answers a folder, so the inner optional is
  // never empty here.
  return std::move(**dir);
}

Expected<std::optional<PublishedManifest>> ManifestStore::load(std::string_view slug) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto dir = published(false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!*dir) return std::optional<PublishedManifest>();
  const std::string name = file_name(slug);
  // lstat looks at the entry itself, so a link counts as present and goes on to
  // read_manifest_file, which refuses it. A lookup through the link would report a dangling one as
  // no manifest.
  if (!fs_.lstat_at((*dir)->handle, name)) return std::optional<PublishedManifest>();
  auto manifest = read_manifest_file(fs_, **dir, name);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return std::optional<PublishedManifest>(std::move(*manifest));
}

Expected<void> ManifestStore::save(std::string_view slug, const PublishedManifest& manifest) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto dir = prepare();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Serialized before the write starts, so a manifest that cannot be turned into text leaves the
  // earlier file alone.
  auto text = serialize_published_manifest(manifest, JsonForm::kPretty);
  if (!text) return std::unexpected(std::move(text.error()));
  if (auto written = platform::write_own_file(fs_, *dir, file_name(slug), *text); !written) {
    return std::unexpected(PublishError::io(std::move(written.error().text)));
  }
  return {};
}

Expected<std::string> ManifestStore::stage(std::string_view slug,
                                           const PublishedManifest& manifest) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto dir = prepare();
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto text = serialize_published_manifest(manifest, JsonForm::kPretty);
  if (!text) return std::unexpected(std::move(text.error()));
  // The temporary is made in the published folder itself, so commit() only has to rename it within
  // one folder.
  auto staged = fs_.write_temp_at(*dir, file_name(slug), *text, false);
  if (!staged) return std::unexpected(PublishError::from_fs(staged.error()));
  return std::move(*staged);
}

Expected<void> ManifestStore::commit(const std::string& staged, std::string_view slug) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto dir = prepare();
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (auto moved =
          fs_.rename_staged_at(*dir, staged, *dir, file_name(slug), platform::RenameMode::kReplace);
      !moved) {
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  return {};
}

void ManifestStore::discard(const std::string& staged) const {
  // Cleaning up is best effort: a folder that cannot be opened or a temporary that cannot be
  // removed is not reported.
  if (auto dir = prepare()) (void)fs_.remove_staged_at(*dir, staged);
}

Expected<void> ManifestStore::remove(std::string_view slug, uint64_t now) const {
  QUILLORY_PUBLISH_TRY(validate_slug(slug));
  auto dir = prepare();
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string name = file_name(slug);
  if (!fs_.lstat_at(dir->handle, name)) return {};
  platform::OpenDir tombstones;
  {
    std::lock_guard lock(mutex_);
    // Set for certain, since prepare() has succeeded; the lock is taken because the member is
    // guarded, and the copy lets the rename run outside it.
    tombstones = *tombstones_;
  }
  if (auto moved =
          fs_.rename_at(dir->handle, name, tombstones.handle, fmt::format("{}.{}.json", slug, now),
                        platform::RenameMode::kReplace);
      !moved) {
    return std::unexpected(PublishError::from_fs(moved.error()));
  }
  return {};
}

Expected<std::vector<PublishedManifest>> ManifestStore::list() const {
  std::vector<PublishedManifest> out;
  auto dir = published(false);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!*dir) return out;
  auto entries = fs_.list_dir_at((*dir)->handle);
  if (!entries) return std::unexpected(PublishError::from_fs(entries.error()));
  std::erase_if(*entries, [](const platform::DirEntry& e) {
    return e.name.starts_with('.') || !e.name.ends_with(kManifestSuffix) ||
           !platform::is_valid_utf8(e.name);
  });
  // Read side by side: a site of thousands of notes lists thousands of them. Only
  // regular files are read (a link, a folder or a pipe fails to), and a damaged or
  // unreadable manifest must not hide the others.
  std::vector<std::optional<PublishedManifest>> read(entries->size());
  // Each task writes only its own slot, so no lock is needed, and the slots keep the listing's
  // order whichever read ends first.
  platform::parallel_for(entries->size(), 0, [&](size_t i) {
    if (auto manifest = read_manifest_file(fs_, **dir, (*entries)[i].name)) {
      read[i] = std::move(*manifest);
    }
  });
  for (std::optional<PublishedManifest>& manifest : read) {
    if (manifest) out.push_back(std::move(*manifest));
  }
  return out;
}

}  // namespace quillory::publish

// The vault's publish manifests: "<vault>/.quillory/published/<slug>.manifest.json",
// one per slug, and the manifests removed from it, kept in "published/.tombstones"
// as "<slug>.<unix seconds>.json".
//
// The store treats manifests as opaque records: it never checks or changes them, nor
// compares a file's name with the slug inside it. Every slug is checked by
// validate_slug before a file is touched. The folders are the vault's own and opened
// as its own folder is (own_folder.h): once per store, down from the vault root,
// never through a link. Thread rule: any thread may call; the open folders are the
// only state; each save replaces its file whole by rename, so concurrent calls never
// tear one.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "publish/error.h"
#include "publish/records.h"

namespace quillory::publish {

class ManifestStore {
 public:
  // `fs` must outlive the store; `vault` is the vault folder (absolute).
  ManifestStore(platform::Fs& fs, std::string vault) : fs_(fs), vault_(std::move(vault)) {}
  ManifestStore(const ManifestStore&) = delete;
  ManifestStore& operator=(const ManifestStore&) = delete;
  ~ManifestStore();

  std::string published_dir() const;
  std::string tombstones_dir() const;
  std::string manifest_path(std::string_view slug) const;

  // The slug's manifest, or none when nothing can be found at its path (nothing is
  // created). An unreadable file, a link or one that is not UTF-8 is an Io error, one
  // that is not a manifest a Schema error with the reader's message.
  [[nodiscard]] Expected<std::optional<PublishedManifest>> load(std::string_view slug) const;

  // Writes the manifest under `slug`, replacing any earlier one; creates the published
  // and tombstones folders.
  [[nodiscard]] Expected<void> save(std::string_view slug, const PublishedManifest& manifest) const;

  // For many manifests made durable together: creates the folders and answers the
  // published folder, open (prepare), writes the manifest beside its file unflushed
  // (stage, answering the temporary file's name there), and renames it into place
  // once the caller has synced the file system (commit) or removes it (discard).
  [[nodiscard]] Expected<platform::OpenDir> prepare() const;
  [[nodiscard]] Expected<std::string> stage(std::string_view slug,
                                            const PublishedManifest& manifest) const;
  [[nodiscard]] Expected<void> commit(const std::string& staged, std::string_view slug) const;
  void discard(const std::string& staged) const;

  // Moves the slug's manifest into the tombstones folder, named with `now` (Unix
  // seconds) and replacing a tombstone of that name. Creates both folders even when
  // there is no manifest, which is no error.
  [[nodiscard]] Expected<void> remove(std::string_view slug, uint64_t now) const;

  // Every manifest file that can be read, in the folder listing's order: regular files
  // (never links) named "<slug>.manifest.json", not hidden. A file that cannot be
  // read or parsed is passed over; a missing folder gives an empty list.
  [[nodiscard]] Expected<std::vector<PublishedManifest>> list() const;

 private:
  // The published folder, opened once and kept; none when it is missing and not
  // `create`d. With `create` the tombstones folder is made and kept too.
  [[nodiscard]] Expected<std::optional<platform::OpenDir>> published(bool create) const;

  platform::Fs& fs_;
  std::string vault_;
  mutable std::mutex mutex_;
  mutable std::optional<platform::OpenDir> published_;   // GUARDED_BY(mutex_)
  mutable std::optional<platform::OpenDir> tombstones_;  // GUARDED_BY(mutex_)
};

}  // namespace quillory::publish

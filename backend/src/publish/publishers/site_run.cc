#include "publish/publishers/site_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <unordered_set>

#include "platform/app_folders.h"
#include "publish/destination.h"
#include "publish/files.h"
#include "publish/log.h"
#include "publish/publishers/note_page.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

// Site files beyond this many are written together (replace_files).
constexpr size_t kFlushEachUpTo = 8;

// The folder part of a destination-relative path ("tags" of "tags/a.html", "" of
// "a.html" and of the folder "a/").
std::string_view parent_of(std::string_view rel) {
  if (rel.ends_with('/')) rel.remove_suffix(1);
  return split_rel(rel).first;
}

}  // namespace

Expected<RunSettings> run_settings(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                   std::string_view refusal) {
  auto settings = load_local_html_settings(fs, publisher.vault()).intact();
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (!settings->destination_path) {
    return std::unexpected(PublishError::schema("destination_path not set"));
  }
  auto place = publisher.destination_place(*settings->destination_path);
  if (!place) return std::unexpected(PublishError::schema(std::move(place.error())));
  const DestinationCheck check =
      validate_destination(fs, *settings->destination_path, publisher.vault());
  if (check.kind == DestinationCheck::Kind::kRefuse) {
    return std::unexpected(
        PublishError::schema(refusal.empty() ? check.message : std::string(refusal)));
  }
  return RunSettings{std::move(*settings), std::move(*place)};
}

PublishedManifest published_manifest(std::optional<PublishedManifest> existing,
                                     const RenderedNote& note, const PublishResult& result,
                                     std::string_view user_id) {
  PublishedManifest m;
  if (existing) {
    m = std::move(*existing);
  } else {
    m.schema_version = 1;
    m.stable_id = fmt::format("local-{}", unix_time_secs());
    m.user_id = std::string(user_id);
    m.slug = note.slug;
    m.kind = ItemKind::kNote;
  }
  std::erase_if(m.publications,
                [](const Publication& p) { return p.publisher_id == kLocalPublisherId; });
  m.publications.push_back(Publication{.publisher_id = std::string(kLocalPublisherId),
                                       .publisher_display_name = std::string(kLocalPublisherName),
                                       .url = result.url,
                                       .version_id = result.version_id,
                                       .files = {},
                                       .size_bytes = result.size_bytes,
                                       .published_at = result.published_at});
  m.tags = note.tags;
  return m;
}

SiteRun::SiteRun(platform::Fs& fs, const LocalHtmlPublisher& publisher, SiteFolder folder,
                 SiteSettings site, SiteLock lock, PublishedFiles record, SiteIndex index,
                 std::optional<PublishError> index_error,
                 std::vector<LocalPublicationSummary> publications)
    : fs_(fs),
      publisher_(publisher),
      folder_(std::move(folder)),
      site_(std::move(site)),
      lock_(std::move(lock)),
      record_(std::move(record)),
      index_(std::move(index)),
      index_error_(std::move(index_error)),
      publications_(std::move(publications)) {}

Expected<SiteRun> SiteRun::open(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                const RunSettings& run) {
  const LocalHtmlSettings& settings = run.settings;
  SiteSettings site{.site_title = site_title_or_default(settings),
                    .site_description = settings.site_description,
                    .site_url = settings.site_url,
                    .flat_layout = settings.flat_layout,
                    .auto_index = settings.auto_index,
                    .auto_feed = settings.auto_feed};
  auto manifests = publisher.manifests().prepare();
  if (!manifests) return std::unexpected(std::move(manifests.error()));
  auto folder = SiteFolder::open(fs, settings.destination_path.value_or(""), run.place);
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Page folders are built in the staging folder: a link there is refused before
  // anything is written.
  if (!settings.flat_layout) {
    if (auto staging = folder->existing_dir(kStagingDir); !staging) {
      return std::unexpected(std::move(staging.error()));
    }
  }
  auto lock = SiteLock::acquire(*folder, *manifests);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto record = PublishedFiles::load(*folder);
  if (!record) return std::unexpected(std::move(record.error()));
  // An index that cannot be read is not replaced: its update fails, the publish goes
  // on, and the site pages show what the manifests know.
  auto index = SiteIndex::load(*folder);
  auto publications = publisher.list_local_publications();
  if (!publications) return std::unexpected(std::move(publications.error()));
  std::optional<PublishError> index_error;
  if (!index) index_error = std::move(index.error());
  return SiteRun(fs, publisher, std::move(*folder), std::move(site), std::move(*lock),
                 std::move(*record), index ? std::move(*index) : SiteIndex(),
                 std::move(index_error), std::move(*publications));
}

Expected<void> SiteRun::check_paths(std::span<const std::string> rels) const {
  // Each folder once: a link or a non-folder on the way is refused as it is opened,
  // and nothing lies below one that is missing.
  std::map<std::string_view, std::optional<platform::HeldDir>> folders;
  for (const std::string& rel : rels) {
    const std::string_view folder = parent_of(rel);
    auto it = folders.find(folder);
    if (it == folders.end()) {
      auto dir = folder_.existing_dir(folder);
      if (!dir) return std::unexpected(std::move(dir.error()));
      it = folders.emplace(folder, std::move(*dir)).first;
    }
    if (it->second) QUILLORY_PUBLISH_TRY(record_.check_writable(fs_, **it->second, rel));
  }
  return {};
}

Expected<void> SiteRun::remove_file(std::string_view rel) const {
  const auto [folder, name] = split_rel(rel);
  auto dir = folder_.existing_dir(folder);
  if (!dir) return std::unexpected(std::move(dir.error()));
  if (!*dir) return {};
  auto removed = fs_.remove_at((**dir)->handle, name, false);
  if (!removed && removed.error().code != ENOENT) {
    return std::unexpected(PublishError::from_fs(removed.error()));
  }
  return {};
}

Expected<std::optional<PublishedManifest>> SiteRun::check_note(const NoteFiles& files) const {
  QUILLORY_PUBLISH_TRY(check_paths(note_file_paths(files)));
  // A manifest that cannot be read fails the run before anything is written.
  return publisher_.manifests().load(files.slug);
}

Expected<SitePlan> SiteRun::plan_site(std::span<const IndexEntry> entries_to_add) {
  std::vector<IndexEntry> entries;
  if (entries_to_add.empty()) {
    entries = site_entries(index_.entries(), publications_, dest());
  } else {
    SiteIndex with_new = index_;
    for (const IndexEntry& e : entries_to_add) with_new.upsert(e);
    entries = site_entries(with_new.entries(), publications_, dest());
  }
  // Feed readers need absolute links: the site's address, or this folder's file URL.
  const std::string_view url = site_.site_url ? trimmed_base_url(*site_.site_url) : "";
  const std::string feed_base = url.empty() ? file_url_for_path(dest()) : std::string(url);
  SitePlan plan{render_site_files(site_, feed_base, entries), {}};

  std::vector<std::string> rels;
  std::unordered_set<std::string_view> tag_pages;
  for (const SiteFile& f : plan.files) {
    rels.push_back(f.rel);
    if (f.rel.starts_with("tags/")) tag_pages.insert(f.rel);
  }
  QUILLORY_PUBLISH_TRY(check_paths(rels));
  for (std::string& rel : record_.with_prefix("tags/")) {
    if (!tag_pages.contains(rel)) plan.stale_tag_pages.push_back(std::move(rel));
  }
  return plan;
}

Expected<void> SiteRun::record(std::span<const NoteFiles> notes, const SitePlan& plan) {
  // What a replaced page folder held stays recorded until the new folder is in:
  // should the swap fail, the old folder is still the publisher's.
  for (const NoteFiles& note : notes) {
    for (std::string& rel : note_file_paths(note)) record_.add(std::move(rel));
  }
  for (const SiteFile& f : plan.files) record_.add(f.rel);
  // Stale tag pages go before the record forgets them: one left behind unrecorded
  // would block its tag's page should the tag come back.
  for (const std::string& rel : plan.stale_tag_pages) {
    QUILLORY_PUBLISH_TRY(remove_file(rel));
    record_.remove(rel);
  }
  return record_.save(folder_);
}

void SiteRun::commit_note(const NoteFiles& files, IndexEntry entry) {
  if (!files.flat_layout) {
    std::vector<std::string> now = note_file_paths(files);
    for (const std::string& rel : record_.with_prefix(fmt::format("{}/", files.slug))) {
      if (std::find(now.begin(), now.end(), rel) == now.end()) record_.remove(rel);
    }
    // A note of the same slug committed before this one in the run may have forgotten
    // some of these paths.
    for (std::string& rel : now) record_.add(std::move(rel));
  }
  committed_slugs_.push_back(entry.slug);
  index_.upsert(std::move(entry));
  index_dirty_ = true;
}

Expected<PublishResult> SiteRun::write_note(const RenderedNote& note, const NoteFiles& files,
                                            std::optional<PublishedManifest> manifest,
                                            std::string_view user_id) {
  auto page = write_note_files(folder_, files);
  if (!page) return std::unexpected(std::move(page.error()));

  PublishResult result;
  result.published_at = unix_time_string();
  result.version_id = fmt::format("{}-{}", note.slug, unix_time_secs());
  result.url = file_url_for_path(*page);
  result.size_bytes = files.page_html.size();
  QUILLORY_PUBLISH_TRY(publisher_.manifests().save(
      note.slug, published_manifest(std::move(manifest), note, result, user_id)));
  commit_note(files, IndexEntry{note.slug, note.title, note.date_iso, note.excerpt, note.tags,
                                note.author});
  return result;
}

Expected<void> SiteRun::save_index_or_fail() {
  if (index_error_) return std::unexpected(*index_error_);
  if (!index_dirty_) return {};
  QUILLORY_PUBLISH_TRY(index_.save(folder_));
  index_dirty_ = false;
  return {};
}

void SiteRun::save_index() {
  auto saved = save_index_or_fail();
  if (saved) return;
  for (const std::string& slug : committed_slugs_) {
    publish_log()->warn("[local_html] sidecar update failed for {}: {}", slug,
                        display_publish_error(saved.error()));
  }
  // Reported once per note; a second call changes nothing.
  committed_slugs_.clear();
  index_dirty_ = false;
}

Expected<void> SiteRun::finish(const SitePlan& plan) {
  save_index();
  std::vector<FileText> changed;
  std::optional<platform::HeldDir> tags;
  for (const SiteFile& f : plan.files) {
    const auto [folder, name] = split_rel(f.rel);
    const platform::OpenDir* dir = &folder_.root();
    if (!folder.empty()) {
      if (!tags) {
        auto made = folder_.kept_dir(kTagsDir, true);
        if (!made) return std::unexpected(std::move(made.error()));
        tags.emplace(std::move(*made));
      }
      dir = &**tags;
    }
    // Unchanged pages are left alone: a site of many tags then costs a read per
    // page instead of a synced write.
    if (auto old = fs_.read_file_at(*dir, name); old && *old == f.content) continue;
    changed.push_back({*dir, std::string(name), f.content});
  }
  // A handful of files are flushed one by one; many (a new site's tag pages) are
  // made durable together, which costs two syncs instead of two per file.
  if (changed.size() > kFlushEachUpTo) {
    QUILLORY_PUBLISH_TRY(replace_files(fs_, folder_.root(), changed));
  } else {
    for (const FileText& f : changed) {
      if (auto written = fs_.write_atomic_at(f.dir, f.name, f.bytes); !written) {
        return std::unexpected(PublishError::from_fs(written.error()));
      }
    }
  }
  return record_.save(folder_);
}

std::vector<std::string> SiteRun::removable_paths(std::string_view slug) const {
  std::vector<std::string> rels;
  rels.push_back(site_.flat_layout ? fmt::format("{}.html", slug) : fmt::format("{}/", slug));
  rels.push_back(fmt::format(".sources/{}.md", slug));
  return rels;
}

Expected<void> SiteRun::check_removable(std::string_view slug) const {
  // The index is changed too, so one that cannot be read stops the run first.
  if (index_error_) return std::unexpected(*index_error_);
  return check_paths(removable_paths(slug));
}

Expected<void> SiteRun::remove_note_files(std::string_view slug) {
  for (const std::string& rel : removable_paths(slug)) {
    if (!rel.ends_with('/')) {
      QUILLORY_PUBLISH_TRY(remove_file(rel));
      continue;
    }
    const std::string_view name = std::string_view(rel).substr(0, rel.size() - 1);
    if (!fs_.lstat_at(folder_.root().handle, name)) continue;
    if (auto removed = fs_.remove_all_at(folder_.root(), name); !removed) {
      return std::unexpected(PublishError::from_fs(removed.error()));
    }
  }
  // The files are gone before the record forgets them: a crash in between leaves
  // only paths recorded that hold nothing.
  for (const std::string& rel : removable_paths(slug)) {
    if (rel.ends_with('/')) {
      for (const std::string& inner : record_.with_prefix(rel)) record_.remove(inner);
    }
    record_.remove(rel);
  }
  return record_.save(folder_);
}

void SiteRun::forget_note(std::string_view slug) {
  if (index_.remove(slug)) index_dirty_ = true;
  std::erase_if(publications_, [&](const LocalPublicationSummary& p) { return p.slug == slug; });
}

std::vector<std::string> SiteRun::publication_slugs() const {
  std::vector<std::string> out;
  out.reserve(publications_.size());
  for (const LocalPublicationSummary& p : publications_) out.push_back(p.slug);
  return out;
}

}  // namespace quillory::publish

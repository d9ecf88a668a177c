#include "publish/publishers/site_run.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <unordered_set>

#include "platform/app_folders.h"
#include "publish/files.h"
#include "publish/publishers/note_page.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The folder part of a destination-relative path ("tags" of "tags/a.html"), or "".
std::string_view parent_of(std::string_view rel) {
  if (rel.ends_with('/')) rel.remove_suffix(1);
  const size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

PublishedManifest new_manifest(const RenderedNote& note, std::string_view user_id) {
  PublishedManifest m;
  m.schema_version = 1;
  m.stable_id = fmt::format("local-{}", unix_time_secs());
  m.user_id = std::string(user_id);
  m.slug = note.slug;
  m.kind = ItemKind::kNote;
  return m;
}

}  // namespace

SiteRun::SiteRun(platform::Fs& fs, const LocalHtmlPublisher& publisher, std::string dest,
                 SiteSettings site, SiteLock lock, PublishedFiles record, SiteIndex index,
                 std::optional<PublishError> index_error,
                 std::vector<LocalPublicationSummary> publications)
    : fs_(fs),
      publisher_(publisher),
      dest_(std::move(dest)),
      site_(std::move(site)),
      lock_(std::move(lock)),
      record_(std::move(record)),
      index_(std::move(index)),
      index_error_(std::move(index_error)),
      publications_(std::move(publications)) {}

Expected<SiteRun> SiteRun::open(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                const LocalHtmlSettings& settings) {
  std::string dest(without_trailing_slashes(settings.destination_path.value_or("")));
  SiteSettings site{.site_title = site_title_or_default(settings),
                    .site_description = settings.site_description,
                    .site_url = settings.site_url,
                    .flat_layout = settings.flat_layout,
                    .auto_index = settings.auto_index,
                    .auto_feed = settings.auto_feed};
  auto lock = SiteLock::acquire(fs, dest);
  if (!lock) return std::unexpected(std::move(lock.error()));
  auto record = PublishedFiles::load(fs, dest);
  if (!record) return std::unexpected(std::move(record.error()));
  // An index that cannot be read is not replaced: its update fails, the publish goes
  // on, and the site pages show what the manifests know.
  auto index = SiteIndex::load(fs, dest);
  auto publications = publisher.list_local_publications();
  if (!publications) return std::unexpected(std::move(publications.error()));
  std::optional<PublishError> index_error;
  if (!index) index_error = std::move(index.error());
  return SiteRun(fs, publisher, std::move(dest), std::move(site), std::move(*lock),
                 std::move(*record), index ? std::move(*index) : SiteIndex(),
                 std::move(index_error), std::move(*publications));
}

Expected<void> SiteRun::check_paths(std::span<const std::string> rels) const {
  std::unordered_set<std::string_view> folders_checked;
  for (const std::string& rel : rels) {
    const std::string_view folder = parent_of(rel);
    if (!folder.empty() && folders_checked.insert(folder).second) {
      QUILLORY_PUBLISH_TRY(refuse_links_below(fs_, dest_, folder));
    }
    QUILLORY_PUBLISH_TRY(record_.check_writable(fs_, dest_, rel));
  }
  return {};
}

Expected<void> SiteRun::check_note(const NoteFiles& files) const {
  if (!files.flat_layout) QUILLORY_PUBLISH_TRY(refuse_links_below(fs_, dest_, ".staging"));
  QUILLORY_PUBLISH_TRY(check_paths(note_file_paths(files)));
  // A manifest that cannot be read fails the run before anything is written.
  auto manifest = publisher_.manifests().load(files.slug);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return {};
}

void SiteRun::stage(IndexEntry entry) {
  staged_slugs_.push_back(entry.slug);
  index_.upsert(std::move(entry));
}

Expected<SitePlan> SiteRun::plan_site() {
  const std::vector<IndexEntry> entries = site_entries(index_.entries(), publications_, dest_);
  // Feed readers need absolute links: the site's address, or this folder's file URL.
  const std::string_view url = site_.site_url ? trimmed_base_url(*site_.site_url) : "";
  const std::string feed_base = url.empty() ? file_url_for_path(dest_) : std::string(url);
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
  for (const NoteFiles& note : notes) {
    // A nested page folder is replaced whole, so what was recorded inside it goes.
    if (!note.flat_layout) {
      for (const std::string& rel : record_.with_prefix(fmt::format("{}/", note.slug))) {
        record_.remove(rel);
      }
    }
    for (std::string& rel : note_file_paths(note)) record_.add(std::move(rel));
  }
  for (const SiteFile& f : plan.files) record_.add(f.rel);
  // Stale tag pages go before the record forgets them: one left behind unrecorded
  // would block its tag's page should the tag come back.
  for (const std::string& rel : plan.stale_tag_pages) {
    auto removed = fs_.remove_file(platform::join_path(dest_, rel));
    if (!removed && removed.error().code != ENOENT) {
      return std::unexpected(PublishError::from_fs(removed.error()));
    }
    record_.remove(rel);
  }
  return record_.save(fs_, dest_);
}

Expected<PublishResult> SiteRun::write_note(const RenderedNote& note, const NoteFiles& files,
                                            std::string_view user_id) {
  auto page = write_note_files(fs_, dest_, files);
  if (!page) return std::unexpected(std::move(page.error()));

  PublishResult result;
  result.published_at = unix_time_string();
  result.version_id = fmt::format("{}-{}", note.slug, unix_time_secs());
  result.url = file_url_for_path(*page);
  result.size_bytes = files.page_html.size();

  auto loaded = publisher_.manifests().load(note.slug);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  PublishedManifest manifest = *loaded ? std::move(**loaded) : new_manifest(note, user_id);
  std::erase_if(manifest.publications,
                [](const Publication& p) { return p.publisher_id == kLocalPublisherId; });
  manifest.publications.push_back(
      Publication{.publisher_id = std::string(kLocalPublisherId),
                  .publisher_display_name = std::string(kLocalPublisherName),
                  .url = result.url,
                  .version_id = result.version_id,
                  .files = {},
                  .size_bytes = result.size_bytes,
                  .published_at = result.published_at});
  manifest.tags = note.tags;
  QUILLORY_PUBLISH_TRY(publisher_.manifests().save(note.slug, manifest));
  return result;
}

Expected<void> SiteRun::finish(const SitePlan& plan) {
  std::optional<PublishError> failed = index_error_;
  if (!failed) {
    if (auto saved = index_.save(fs_, dest_); !saved) failed = std::move(saved.error());
  }
  if (failed) {
    for (const std::string& slug : staged_slugs_) {
      fmt::print(stderr, "[local_html] sidecar update failed for {}: {}\n", slug,
                 display_publish_error(*failed));
    }
  }
  bool tags_ready = false;
  for (const SiteFile& f : plan.files) {
    if (!tags_ready && f.rel.starts_with("tags/")) {
      QUILLORY_PUBLISH_TRY(make_dirs_below(fs_, dest_, "tags"));
      tags_ready = true;
    }
    const std::string path = platform::join_path(dest_, f.rel);
    // Unchanged pages are left alone: a site of many tags then costs a read per
    // page instead of a synced write.
    if (auto old = fs_.read_file(path); old && *old == f.content) continue;
    QUILLORY_PUBLISH_TRY(write_file_atomic(fs_, path, f.content));
  }
  return {};
}

}  // namespace quillory::publish

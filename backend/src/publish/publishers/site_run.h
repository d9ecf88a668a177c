// SiteRun: one publishing run into the destination of a vault's settings. It holds
// the destination's lock from open to end, first removes what killed runs left there,
// and loads, once, what the run changes: the site index, the record of published
// files and the vault's local publications.
//
// An index that cannot be read (other than missing) is left as it is: its update
// fails with a line on standard error and the publish goes on.
//
// A run checks before it writes: every path a note's files or the site pages take
// must be free or hold what the publisher wrote before, and no publisher folder may
// be a symbolic link. Then it records what it is about to write, writes the notes
// (files, manifest, index entry) and finally the site pages.
//
//   auto run = SiteRun::open(fs, publisher, *run_settings(fs, publisher));
//   auto manifest = run->check_note(note_files);   // per note, nothing written yet
//   auto plan = run->plan_site(new_entries);       // the site pages, checked
//   run->record(note_files, *plan);                // the record; stale tag pages removed
//   ... write each note's files and manifest ...
//   run->commit_note(note_files, entry);           // per note written
//   run->finish(*plan);                            // index, record and site pages
//
// A run that fails part way still saves the index (save_index) with the notes it
// wrote. Unpublishing checks with check_removable, forgets the note (forget_note),
// plans the site pages and then removes the files (remove_note_files).
//
// Thread rule: a run belongs to one thread, except that check_note may run on many
// at once; runs on one destination take turns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "publish/error.h"
#include "publish/local_publisher.h"
#include "publish/publishers/page_files.h"
#include "publish/publishers/published_files.h"
#include "publish/publishers/rendered_note.h"
#include "publish/publishers/site_index.h"
#include "publish/publishers/site_lock.h"
#include "publish/publishers/site_pages.h"
#include "publish/records.h"
#include "publish/settings.h"
#include "publish/site_folder.h"

namespace quillory::publish {

// What the site pages will be, and the tag pages that no note carries any more.
struct SitePlan {
  std::vector<SiteFile> files;
  std::vector<std::string> stale_tag_pages;
};

// The note's manifest after a local publication: a new one when it had none (kind
// Note, `user_id`), the publisher's earlier publication replaced by `result` after
// those of other publishers, and the note's tags.
PublishedManifest published_manifest(std::optional<PublishedManifest> existing,
                                     const RenderedNote& note, const PublishResult& result,
                                     std::string_view user_id);

// The settings of a publishing run, read once: intact (damaged ones are refused with
// the name of their set-aside copy) and naming a destination that the publisher's rule
// and the destination check do not refuse, with where that destination is.
struct RunSettings {
  LocalHtmlSettings settings;
  std::string place;  // the destination folder, its links resolved as the pick found them
};
// A refusal fails with the rule's or the check's message, or with `refusal` in place
// of the check's when one is given.
[[nodiscard]] Expected<RunSettings> run_settings(platform::Fs& fs,
                                                 const LocalHtmlPublisher& publisher,
                                                 std::string_view refusal = {});

class SiteRun {
 public:
  // Opens the destination folder once (site_folder.h): every file of the run is
  // reached through it. REQUIRES: `settings` come from run_settings; `publisher` and
  // `fs` outlive the run.
  [[nodiscard]] static Expected<SiteRun> open(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                              const RunSettings& settings);

  const std::string& dest() const { return folder_.path(); }
  const SiteFolder& folder() const { return folder_; }
  const SiteSettings& site() const { return site_; }

  // Fails when a path of the note's files holds something the publisher did not write,
  // or when the note's manifest cannot be read; answers that manifest.
  [[nodiscard]] Expected<std::optional<PublishedManifest>> check_note(const NoteFiles& files) const;
  // Renders the site pages from the index with `entries` put in and the publications,
  // and checks their paths as check_note does. The index itself is not changed.
  [[nodiscard]] Expected<SitePlan> plan_site(std::span<const IndexEntry> entries = {});
  // Records the notes' paths and the plan's files as the publisher's, removes the
  // stale tag pages, and writes the record. Goes before any of those files is written,
  // so a crash never leaves a file of ours unrecorded.
  [[nodiscard]] Expected<void> record(std::span<const NoteFiles> notes, const SitePlan& plan);
  // After a note's files are in place: forgets what its replaced page folder held, and
  // puts its entry into the index in memory.
  void commit_note(const NoteFiles& files, IndexEntry entry);
  // Writes one note's files and its manifest, each file flushed, and commits it.
  [[nodiscard]] Expected<PublishResult> write_note(const RenderedNote& note, const NoteFiles& files,
                                                   std::optional<PublishedManifest> manifest,
                                                   std::string_view user_id);
  // Saves the index; a failure is reported on standard error for every committed note
  // and publishing goes on.
  void save_index();
  // Saves the index, writes the site files whose text changed and the record.
  [[nodiscard]] Expected<void> finish(const SitePlan& plan);

  // Fails, changing nothing, unless every file of the slug's page (in the layout of
  // the settings) and its source copy is missing or recorded, and the index can be read.
  [[nodiscard]] Expected<void> check_removable(std::string_view slug) const;
  // Drops the slug from the index and the publications the site pages list, in memory.
  void forget_note(std::string_view slug);
  // Removes the slug's page and source copy and forgets them in the record. The flat
  // layout's assets stay: other pages may share them.
  [[nodiscard]] Expected<void> remove_note_files(std::string_view slug);
  // Saves the index, failing when it cannot be written.
  [[nodiscard]] Expected<void> save_index_or_fail();
  // The slugs of the local publications, in listing order.
  std::vector<std::string> publication_slugs() const;

 private:
  SiteRun(platform::Fs& fs, const LocalHtmlPublisher& publisher, SiteFolder folder,
          SiteSettings site, SiteLock lock, PublishedFiles record, SiteIndex index,
          std::optional<PublishError> index_error,
          std::vector<LocalPublicationSummary> publications);

  [[nodiscard]] Expected<void> check_paths(std::span<const std::string> rels) const;
  // Removes the file `rel` when it is there.
  [[nodiscard]] Expected<void> remove_file(std::string_view rel) const;
  // The page's and source copy's paths of a slug as recorded or found.
  std::vector<std::string> removable_paths(std::string_view slug) const;

  platform::Fs& fs_;
  const LocalHtmlPublisher& publisher_;
  SiteFolder folder_;
  SiteSettings site_;
  SiteLock lock_;
  PublishedFiles record_;
  SiteIndex index_;
  std::optional<PublishError> index_error_;  // the index could not be read
  std::vector<LocalPublicationSummary> publications_;
  bool index_dirty_ = false;  // entries changed since the index was loaded or saved
  std::vector<std::string> committed_slugs_;
};

}  // namespace quillory::publish

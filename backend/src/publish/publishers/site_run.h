// SiteRun: one publishing run into the destination of a vault's settings. It holds
// the destination's lock from open to end and loads, once, what the run changes: the
// site index, the record of published files and the vault's local publications.
//
// An index that cannot be read (other than missing) is left as it is: its update
// fails with a line on standard error and the publish goes on.
//
// A run checks before it writes: every path a note's files or the site pages take
// must be free or hold what the publisher wrote before, and no publisher folder may
// be a symbolic link. Then it records what it is about to write, writes the notes
// (files, manifest, index entry) and finally the site pages.
//
//   auto run = SiteRun::open(fs, publisher, settings);
//   run->check_note(note_files);          // per note, nothing written yet
//   run->stage(index_entry);              // per note, in memory
//   auto plan = run->plan_site();         // the site pages, checked
//   run->record(note_files, *plan);       // the record; stale tag pages removed
//   run->write_note(note, files, user);   // per note
//   run->finish(*plan);                   // index and site pages
//
// Thread rule: a run belongs to one thread; runs on one destination take turns.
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

namespace quillory::publish {

// What the site pages will be, and the tag pages that no note carries any more.
struct SitePlan {
  std::vector<SiteFile> files;
  std::vector<std::string> stale_tag_pages;
};

class SiteRun {
 public:
  // REQUIRES: `settings` names a destination that passed the destination check;
  // `publisher` and `fs` outlive the run.
  [[nodiscard]] static Expected<SiteRun> open(platform::Fs& fs, const LocalHtmlPublisher& publisher,
                                              const LocalHtmlSettings& settings);

  const std::string& dest() const { return dest_; }
  const SiteSettings& site() const { return site_; }

  // Fails when a path of the note's files holds something the publisher did not write.
  [[nodiscard]] Expected<void> check_note(const NoteFiles& files) const;
  // Puts the note's entry into the index in memory.
  void stage(IndexEntry entry);
  // Renders the site pages from the index and the publications, and checks their
  // paths as check_note does.
  [[nodiscard]] Expected<SitePlan> plan_site();
  // Records the notes' paths and the plan's files as the publisher's, removes the
  // stale tag pages, and writes the record. Goes before any of those files is written,
  // so a crash never leaves a file of ours unrecorded.
  [[nodiscard]] Expected<void> record(std::span<const NoteFiles> notes, const SitePlan& plan);
  // Writes the note's files and its manifest, and answers the publication.
  [[nodiscard]] Expected<PublishResult> write_note(const RenderedNote& note, const NoteFiles& files,
                                                   std::string_view user_id);
  // Saves the index (a failure is reported on standard error and publishing goes on)
  // and writes the site files whose text changed.
  [[nodiscard]] Expected<void> finish(const SitePlan& plan);

 private:
  SiteRun(platform::Fs& fs, const LocalHtmlPublisher& publisher, std::string dest,
          SiteSettings site, SiteLock lock, PublishedFiles record, SiteIndex index,
          std::optional<PublishError> index_error,
          std::vector<LocalPublicationSummary> publications);

  [[nodiscard]] Expected<void> check_paths(std::span<const std::string> rels) const;

  platform::Fs& fs_;
  const LocalHtmlPublisher& publisher_;
  std::string dest_;
  SiteSettings site_;
  SiteLock lock_;
  PublishedFiles record_;
  SiteIndex index_;
  std::optional<PublishError> index_error_;  // the index could not be read
  std::vector<LocalPublicationSummary> publications_;
  std::vector<std::string> staged_slugs_;
};

}  // namespace quillory::publish

// LocalHtmlPublisher: the local static-site publisher of one vault, built afresh for
// every command. It holds the vault folder and its manifest store, never settings:
// each operation reads them again.
//
// Thread rule: an instance belongs to one command; the files are its only shared state.
#pragma once

#include <string>
#include <vector>

#include "platform/fs.h"
#include "publish/destination_records.h"
#include "publish/error.h"
#include "publish/manifest_store.h"
#include "publish/records.h"

namespace quillory::publish {

// The manifests that hold a publication of the local publisher, in the order given,
// each as a summary with the first such publication's url, size and time.
std::vector<LocalPublicationSummary> publication_summary_filter(
    const std::vector<PublishedManifest>& manifests);

class LocalHtmlPublisher {
 public:
  // `fs` must outlive the publisher; `vault` is absolute. The runs that write or
  // remove files in the destination the settings name first ask `rule` where it is
  // (none: every destination passes it, where its links lead now), as the commands
  // ask user_destinations.
  LocalHtmlPublisher(platform::Fs& fs, std::string vault, DestinationRule rule = {});

  const std::string& vault() const { return vault_; }
  // Where the rule puts `dest`, or its refusal.
  DestinationPlace destination_place(std::string_view dest) const;
  const ManifestStore& manifests() const { return manifests_; }

  // One line on the destination the settings name and how its check went. Never
  // fails; a damaged settings file is copied aside and judged as the defaults.
  PublisherStatus status() const;

  // What this publisher has published from the vault, as its manifests record it.
  [[nodiscard]] Expected<std::vector<LocalPublicationSummary>> list_local_publications() const;

 private:
  platform::Fs& fs_;
  std::string vault_;
  ManifestStore manifests_;
  DestinationRule rule_;
};

}  // namespace quillory::publish

/*
 * Answers where a destination lies, how the configured one stands and what the vault has published
 * to it. Each answer is worked out at the time of the call, from the settings file or the
 * manifests, so nothing here has to be refreshed when those change.
 */
#include "publish/local_publisher.h"

#include "publish/destination.h"
#include "publish/settings.h"

namespace quillory::publish {

std::vector<LocalPublicationSummary> publication_summary_filter(
    const std::vector<PublishedManifest>& manifests) {
  std::vector<LocalPublicationSummary> out;
  for (const PublishedManifest& m : manifests) {
    for (const Publication& p : m.publications) {
      if (p.publisher_id != kLocalPublisherId) continue;
      out.push_back({m.stable_id, "", m.kind, m.slug, p.url, m.tags, p.size_bytes, p.published_at});
      // One summary per manifest: a second local publication in the same manifest is not listed.
      break;
    }
  }
  return out;
}

LocalHtmlPublisher::LocalHtmlPublisher(platform::Fs& fs, std::string vault, DestinationRule rule)
    : fs_(fs), vault_(std::move(vault)), manifests_(fs, vault_), rule_(std::move(rule)) {}

DestinationPlace LocalHtmlPublisher::destination_place(std::string_view dest) const {
  // A rule decides alone; the absolute-path test and link resolution below apply only without one.
  if (rule_) return rule_(dest);
  if (!dest.starts_with('/')) return std::unexpected("destination must be an absolute path");
  return platform::resolve_path(fs_, dest);
}

PublisherStatus LocalHtmlPublisher::status() const {
  const LocalHtmlSettings settings = load_local_html_settings(fs_, vault_).settings;
  PublisherStatus status;
  if (!settings.destination_path) {
    status.account_summary = "No destination configured";
    return status;
  }
  // A refusal or a warning becomes the status text here, not an error for the caller.
  const DestinationCheck check = validate_destination(fs_, *settings.destination_path, vault_);
  switch (check.kind) {
    case DestinationCheck::Kind::kOk:
      status.account_summary = "Publishing to " + *settings.destination_path;
      break;
    case DestinationCheck::Kind::kRefuse:
      status.account_summary = "\u2717 " + check.message;
      break;
    case DestinationCheck::Kind::kWarn:
      status.account_summary = "\u26A0\uFE0E " + check.message;
      break;
  }
  return status;
}

Expected<std::vector<LocalPublicationSummary>> LocalHtmlPublisher::list_local_publications() const {
  auto manifests = manifests_.list();
  if (!manifests) return std::unexpected(std::move(manifests.error()));
  return publication_summary_filter(*manifests);
}

}  // namespace quillory::publish

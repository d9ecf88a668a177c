// The site-wide files of a published site: the home page "index.html", one page per
// tag under "tags/", the not-found page "404.html", the RSS feed "feed.xml", the
// sitemap "sitemap.xml" and "robots.txt". They are rebuilt whole after every publish
// from the site index and the vault's local publications.
//
// Texts taken from the index and from manifests are untrusted: an entry whose slug
// fails the slug rule is left out, markup and XML values are escaped for their
// context, and characters that XML forbids become U+FFFD.
//
// Thread rule: pure functions.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "publish/publishers/site_index.h"
#include "publish/records.h"

namespace quillory::publish {

// What the site pages take from the publisher's settings.
struct SiteSettings {
  std::string site_title;  // never empty
  std::optional<std::string> site_description = std::nullopt;
  std::optional<std::string> site_url = std::nullopt;
  bool flat_layout = false;
  bool auto_index = true;
  bool auto_feed = true;
};

// The local publications as site entries: slug and tags, the publication time as the
// date, everything else empty.
std::vector<IndexEntry> publication_page_entries(
    std::span<const LocalPublicationSummary> publications);

// The notes of the site pages, newest first: every index entry, then every local
// publication whose page lies in `dest` and whose slug the index lacks. Entries with
// a slug that fails the slug rule are left out, with a line on standard error.
std::vector<IndexEntry> site_entries(std::span<const IndexEntry> index,
                                     std::span<const LocalPublicationSummary> publications,
                                     std::string_view dest);

std::string render_index_page(const SiteSettings& site, std::span<const IndexEntry> entries);
std::string render_tag_page(std::string_view tag, const SiteSettings& site,
                            std::span<const IndexEntry* const> entries);
std::string render_not_found_page(std::string_view site_title);
// `base` is the absolute address the links start from (no trailing "/").
std::string render_rss_feed(std::string_view site_title, std::string_view base, bool flat_layout,
                            std::span<const IndexEntry> entries);
std::string render_sitemap(const std::optional<std::string>& site_url, bool flat_layout,
                           std::span<const IndexEntry> entries);
std::string render_robots_txt(const std::optional<std::string>& site_url);

// One file of the site pages, by its destination-relative path.
struct SiteFile {
  std::string rel;
  std::string content;
};

// Every site file the settings ask for, in writing order. `feed_base` is the absolute
// base of the feed's links: the site's address, or the destination's file URL.
std::vector<SiteFile> render_site_files(const SiteSettings& site, std::string_view feed_base,
                                        std::span<const IndexEntry> entries);

}  // namespace quillory::publish

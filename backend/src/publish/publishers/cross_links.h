// Links between the notes of one collection run: wikilinks in a body become links to
// the other notes' pages, every page gets previous/next links along the collection's
// date order (newest first), and a "Notes that link here" panel lists the notes whose
// Markdown links to it. Pages published earlier, and single notes, take no part.
//
// Wikilinks inside code spans and code blocks are text, not links: the body keeps them
// as written, and they add no backlink.
//
// Thread rule: pure functions and plain values.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "publish/publishers/rendered_note.h"
#include "publish/records.h"

namespace quillory::publish {

// Where one page of the site links another: "./{slug}.html" in the flat layout,
// "../{slug}/" from one page folder to another.
std::string page_href(std::string_view slug, bool flat_layout);

// Every note of the call (drafts too, so links to them still resolve) under its title,
// "{title}.md", its slug and "{slug}.md", each to its page href; a later note takes a
// key over from an earlier one.
std::map<std::string, std::string> build_wikilink_resolver(std::span<const NoteInput> notes,
                                                           bool flat_layout);

// The distinct tag_slug of each wikilink target outside code, in order of first
// appearance: [[Getting Started]], [[getting-started|the guide]] and
// [[ Getting   Started ]] all give "getting-started". A "[[" whose "]]" lies on a
// later line starts no link.
std::vector<std::string> extract_wikilink_slugs(std::string_view markdown);

// The navigation between neighbours; empty when the note has neither.
std::string render_prev_next_links(const RenderedNote* previous, const RenderedNote* next,
                                   bool flat_layout);
// The panel of the notes that link to a page; empty for none.
std::string render_backlinks(std::span<const RenderedNote* const> notes, bool flat_layout);

// The cross-links of a collection, computed once before any page is rendered.
class CollectionLinks {
 public:
  // `notes` must outlive this value.
  CollectionLinks(std::span<const RenderedNote> notes, bool flat_layout);

  // Positions in `notes`, newest first (dates as moments; stable).
  const std::vector<size_t>& order() const { return order_; }
  // The navigation of the note at place `rank` of order().
  std::string prev_next_html(size_t rank) const;
  // The backlinks panel of the note at place `rank` of order().
  std::string backlinks_html(size_t rank) const;

 private:
  std::span<const RenderedNote> notes_;
  bool flat_layout_;
  std::vector<size_t> order_;
  // slug -> the notes linking to it, in collection order (a note linking through two
  // different targets is listed twice).
  std::unordered_map<std::string_view, std::vector<const RenderedNote*>> backlinks_;
};

}  // namespace quillory::publish

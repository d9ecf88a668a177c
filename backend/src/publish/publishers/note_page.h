// The complete HTML page of one published note: the shared frame, metadata for search
// engines and link previews (description, Open Graph, Twitter card, canonical address,
// feed link, a schema.org BlogPosting record), a header with title, lede, date, author,
// reading time and tags, the enhanced body with its table of contents, and the script
// loaders the note's Markdown needs.
//
// Thread rule: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "publish/publishers/rendered_note.h"

namespace quillory::publish {

// What a page takes from the site: the publisher's settings as the page needs them.
struct PageSite {
  std::optional<std::string> site_url;  // the site's public base address
  std::string site_title;               // never empty
  std::optional<std::string> default_og_image;
  bool flat_layout = false;
};

// `site_url` without its trailing "/" characters.
std::string_view trimmed_base_url(std::string_view site_url);

// The address of a note's page under a base address: "{base}/{slug}.html" in the flat
// layout, "{base}/{slug}/" in the nested one.
std::string page_address(std::string_view base, std::string_view slug, bool flat_layout);

// `json` (compact JSON text) made safe inside a script element: "<", ">" and "&" are
// written as \u escapes, so no value can close the element.
std::string script_safe_json(std::string_view json);

// A collection passes its previous/next navigation and backlinks; a single note has
// neither, and empty lines stand in their place.
std::string render_note_page(const RenderedNote& note, const PageSite& site,
                             const std::optional<std::string>& prev_next_html = std::nullopt,
                             const std::optional<std::string>& backlinks_html = std::nullopt);

}  // namespace quillory::publish

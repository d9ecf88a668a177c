// Options of one Markdown-to-HTML conversion and their JSON reader.
//
// Thread rule: plain values; the reader has no state and may run on any thread.
#pragma once

#include <map>
#include <string>

#include "ipc/value_reader.h"

namespace quillory::markdown {

// What a wikilink ([[target]] or [[target|label]]) becomes before rendering.
enum class WikilinkMode {
  kStyled,          // a link to "#wikilink-" and the target's anchor slug
  kLinkIfResolved,  // a link to the resolver's URL for the target, else as kStyled
  kPlain,           // the label as text
};

struct MdToHtmlOptions {
  WikilinkMode wikilink_mode = WikilinkMode::kStyled;
  // Trimmed wikilink target (exact, case-sensitive) to the URL it links to.
  std::map<std::string, std::string> wikilink_resolver;
  // When set, looked up in place of `wikilink_resolver`: one resolver shared by the
  // many conversions of a collection, which would otherwise each copy it. Must outlive
  // the conversion.
  const std::map<std::string, std::string>* shared_resolver = nullptr;
  // GitHub-flavoured extensions, superscript, footnotes, description lists,
  // ">>>" quotes and heading ids.
  bool gfm = true;
  // Leaves a leading block fenced by "---" lines out of the output.
  bool strip_frontmatter = true;

  // The member initialisers above are the defaults of fields missing from a given
  // options value. A call that carries no options at all renders plain CommonMark
  // and keeps front matter: these are those options.
  const std::map<std::string, std::string>& resolver() const {
    return shared_resolver != nullptr ? *shared_resolver : wikilink_resolver;
  }

  static MdToHtmlOptions when_absent() {
    MdToHtmlOptions opts;
    opts.gfm = false;
    opts.strip_frontmatter = false;
    return opts;
  }
};

// "styled", "link_if_resolved", "plain".
std::string_view wikilink_mode_name(WikilinkMode mode);

// A mode as a string or as a one-key object whose value is null.
[[nodiscard]] ipc::Read<WikilinkMode> read_wikilink_mode(const ipc::Json& value);

// The object form (unknown keys skipped) or the array form (at most four values in
// field order). A value that is neither fails with "... expected struct MdToHtmlOptions".
[[nodiscard]] ipc::Read<MdToHtmlOptions> read_md_to_html_options(const ipc::Json& value);

}  // namespace quillory::markdown

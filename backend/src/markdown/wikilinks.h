// The two text passes that turn wikilinks into Markdown before rendering.
//
// The editor stores a wikilink as an ordinary Markdown link to "wikilink://target";
// the first pass turns those back into [[target|label]], the second turns every
// [[target|label]] into a Markdown link or text by the options' mode. Both passes are
// single linear scans, whatever the input.
//
// Thread rule: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "markdown/md_options.h"

namespace quillory::markdown {

// One replaced stretch: input bytes [in_begin, in_end) became output bytes
// [out_begin, out_end). A pass lists its edits in text order.
struct TextEdit {
  size_t in_begin = 0;
  size_t in_end = 0;
  size_t out_begin = 0;
  size_t out_end = 0;
};

struct PassOutput {
  std::string text;
  std::vector<TextEdit> edits;
};

// [label](wikilink://target) and [label](<wikilink://target>) to [[target|label]]
// (or [[target]] when label and target are equal).
PassOutput editor_links_to_wikilinks(std::string_view text);

// [[target]] and [[target|label]] to Markdown by `opts.wikilink_mode`.
PassOutput wikilinks_to_markdown(std::string_view text, const MdToHtmlOptions& opts);

// ASCII letters lower-cased, digits, "-" and "_" kept, each white-space character
// turned into "-", everything else dropped.
std::string wikilink_anchor_slug(std::string_view target);

// Both passes, with every rewritten stretch wrapped in protection marks so that the
// renderer can put the original text back where it lands inside code (wikilinks in
// code stay as written). `originals[i]` is the source text of the stretch marked i.
struct RewrittenMarkdown {
  std::string text;
  std::vector<std::string> originals;  // empty: the text carries no marks
};
RewrittenMarkdown rewrite_wikilinks(std::string_view md, const MdToHtmlOptions& opts);

// Removes every protection mark from `text`.
void strip_protection_marks(std::string& text);
// Replaces each marked stretch of `text` with its original; stray marks are removed.
void restore_protected_text(std::string& text, const std::vector<std::string>& originals);
// True when `text` holds a protection mark.
bool has_protection_marks(std::string_view text);

}  // namespace quillory::markdown

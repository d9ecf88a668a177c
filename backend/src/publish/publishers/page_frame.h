// The frame every published page shares: document head, theme scripts, the style
// sheet, the theme toggle, and the loaders of the diagram and math libraries.
//
// A page's theme lives in the "data-theme" attribute of the root element: the init
// script sets it from local storage before the body is drawn, and the toggle cycles
// auto, light, dark. Pages carry everything inline; none links a file of the site.
//
// Thread rule: constants and pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quillory::publish {

// In the head of every page, right after the title element.
extern const std::string_view kThemeInitScript;
// The first element of every body.
extern const std::string_view kThemeToggleButton;
// After the main element of every page; defines `window.cycleTheme`.
extern const std::string_view kThemeCycleScript;
// The last element of a note page: the copy buttons of code blocks.
extern const std::string_view kCopyCodeScript;

// Renders the page's Mermaid code blocks as diagrams, from the pinned single-file
// build. Every line ends with a line feed.
const std::string& mermaid_loader();
// Loads KaTeX, its style sheet and auto-renderer, and renders $...$ and $$...$$.
// Every line ends with a line feed.
const std::string& katex_loader();

// The tags of a note as chips joined by one space: <span class="tag">{}</span> each,
// the tag escaped.
std::string tag_chips(std::span<const std::string> tags);

// The lines that open the head of note and index pages: description, robots, Open
// Graph and Twitter card. Values already escaped; every line ends with a line feed.
struct SocialMeta {
  std::string_view description;
  std::string_view title;
  std::string_view site_name;
  std::string_view og_type;       // "article", "website"
  std::string_view twitter_card;  // "summary_large_image", "summary"
};
std::string social_meta_lines(const SocialMeta& meta);

// The canonical link, og:url and twitter:url of an escaped address, without a final
// line feed.
std::string address_lines(std::string_view address);

// The frame of the note and index pages: one item per line.
struct SpacedPage {
  std::string_view title;        // already escaped
  std::string_view head_extras;  // the page's metadata lines
  std::string_view main;         // the main element, over several lines
  std::string_view scripts;      // the trailing scripts, one per line
};
std::string spaced_page(const SpacedPage& page);

// The frame of the tag pages and the not-found page: head and body each on few
// lines, nothing after "</html>". `noindex` adds the robots line that keeps search
// engines away.
std::string compact_page(std::string_view title, std::string_view main, bool noindex);

}  // namespace quillory::publish

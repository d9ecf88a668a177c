// Fixed assets of published pages, built into the program from files of the source
// tree and of the npm packages pinned in deps/ (see embed_page_assets.mjs).
//
// Thread rule: constants.
#pragma once

#include <string_view>

namespace quillory::publish {

// The public theme style sheet: every published page holds it in a style element, and
// `publish_theme_css` answers it. UTF-8 with CR LF line ends.
extern const std::string_view kPublicThemeCss;

// A file that published pages load from a public CDN, pinned to one exact version.
struct CdnFile {
  std::string_view url;
  std::string_view integrity;  // "sha384-" and the base64 digest of the file
};

// Mermaid's single-file build, which defines `window.mermaid`.
extern const CdnFile kMermaidScript;
// KaTeX's style sheet, its single-file build (`window.katex`) and its auto-renderer
// (`window.renderMathInElement`).
extern const CdnFile kKatexStyle;
extern const CdnFile kKatexScript;
extern const CdnFile kKatexAutoRender;

}  // namespace quillory::publish

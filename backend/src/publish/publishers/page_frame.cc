/*
 * Builds the HTML text around the content of published pages from constant snippets and values the
 * caller passes in. Two frames assemble it: spaced_page puts each item on its own line and takes
 * its trailing scripts from the caller, while compact_page adds the theme script itself. The theme
 * snippets work together in the browser through one local storage key and the "data-theme"
 * attribute. Apart from the tags in tag_chips, values are inserted as they are, so they must
 * arrive already escaped.
 */
#include "publish/publishers/page_frame.h"

#include <fmt/format.h>

#include "publish/publishers/page_assets.h"
#include "publish/text.h"

namespace quillory::publish {

// The storage key must stay the same as in kThemeCycleScript, or a reader's choice is lost on the
// next page. Where storage access throws, the attribute is left unset and the page still loads.
const std::string_view kThemeInitScript =
    "<script>(function(){try{var t=localStorage.getItem('quillory-published-theme')||'auto';"
    "document.documentElement.setAttribute('data-theme',t);}catch(e){}})();</script>";

// The click handler calls the global cycleTheme, so a page with this button also needs
// kThemeCycleScript.
const std::string_view kThemeToggleButton =
    "<button class=\"theme-toggle\" type=\"button\" aria-label=\"Toggle light/dark/auto theme\" "
    "onclick=\"cycleTheme()\"><svg class=\"ti-sun\" viewBox=\"0 0 24 24\" width=\"16\" "
    "height=\"16\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"><circle cx=\"12\" cy=\"12\" r=\"4\"/>"
    "<path d=\"M12 2v2M12 20v2M5 5l1.4 1.4M17.6 17.6L19 19M2 12h2M20 12h2M5 19l1.4-1.4M17.6 "
    "6.4L19 5\"/></svg><svg class=\"ti-moon\" viewBox=\"0 0 24 24\" width=\"16\" height=\"16\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z\"/>"
    "</svg><svg class=\"ti-auto\" viewBox=\"0 0 24 24\" width=\"16\" height=\"16\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M12 3a9 9 0 0 1 "
    "0 18z\" fill=\"currentColor\"/></svg></button>";

// Steps auto to light, light to dark, and dark or an unknown value back to auto. A failed store is
// swallowed, so the theme still changes on the current page.
const std::string_view kThemeCycleScript =
    "<script>(function(){var KEY='quillory-published-theme';window.cycleTheme=function(){"
    "var cur=localStorage.getItem(KEY)||'auto';"
    "var next=cur==='auto'?'light':cur==='light'?'dark':'auto';"
    "try{localStorage.setItem(KEY,next);}catch(e){}"
    "document.documentElement.setAttribute('data-theme',next);};})();</script>";

// Buttons are looked up once, when the script runs, so it must come after the code blocks. The
// text is taken from the pre element under the button's parent, and without the clipboard API a
// click does nothing.
const std::string_view kCopyCodeScript =
    "<script>document.querySelectorAll('button.copy-code').forEach(function(btn){"
    "btn.addEventListener('click',function(){var pre=btn.parentElement.querySelector('pre');"
    "var txt=pre?pre.innerText:'';if(navigator.clipboard&&navigator.clipboard.writeText){"
    "navigator.clipboard.writeText(txt).then(function(){var p=btn.textContent;"
    "btn.textContent='Copied!';setTimeout(function(){btn.textContent=p;},1500);});}});});"
    "</script>";

namespace {

// A CDN file as the attributes that make the browser check it before it runs.
std::string pinned(std::string_view url_attribute, const CdnFile& file) {
  // The browser refuses a file whose digest differs from `integrity`. For a file from another
  // origin that check needs a CORS request, hence the crossorigin attribute.
  return fmt::format("{}=\"{}\" integrity=\"{}\" crossorigin=\"anonymous\"", url_attribute,
                     file.url, file.integrity);
}

// `text` and a line feed, unless it already ends with one; an empty item still
// takes its line.
void append_item(std::string& out, std::string_view text) {
  out += text;
  // The empty test comes first because back() on an empty view is undefined.
  if (text.empty() || text.back() != '\n') out += '\n';
}

}  // namespace

// Formatted once, on the first call, and shared from then on; doubled braces are literal ones to
// fmt. If the library did not load, the code blocks stay as they are. A block that fails to render
// is logged and the others go on. The index gives each diagram its own id, "mmd-0", "mmd-1" and so
// on. Themes other than "light", "auto" included, get the dark diagram.
const std::string& mermaid_loader() {
  // The single-file build runs first (a classic script before a module one), so the
  // module finds `window.mermaid`; the diagram that replaces a code block takes the
  // place of its copy-button wrapper too.
  static const std::string text = fmt::format(
      "<script {}></script>\n"
      "<script type=\"module\">\n"
      "const mermaid = window.mermaid;\n"
      "if (mermaid) {{\n"
      "mermaid.initialize({{ startOnLoad: false, theme: "
      "(document.documentElement.getAttribute(\"data-theme\") === \"light\" ? \"default\" : "
      "\"dark\"), securityLevel: \"strict\" }});\n"
      "const blocks = document.querySelectorAll(\"pre code.language-mermaid\");\n"
      "for (let i = 0; i < blocks.length; i++) {{\n"
      "  const block = blocks[i];\n"
      "  try {{\n"
      "    const code = block.textContent;\n"
      "    const {{ svg }} = await mermaid.render(\"mmd-\" + i, code);\n"
      "    const wrap = document.createElement(\"div\");\n"
      "    wrap.className = \"mermaid\";\n"
      "    wrap.innerHTML = svg;\n"
      "    (block.closest(\".codewrap\") || block.closest(\"pre\")).replaceWith(wrap);\n"
      "  }} catch (e) {{\n"
      "    console.error(\"[mermaid] render failed for block \" + i, e);\n"
      "  }}\n"
      "}}\n"
      "}}\n"
      "</script>\n",
      pinned("src", kMermaidScript));
  return text;
}

// Deferred scripts run in document order after parsing, so KaTeX is there before its auto-renderer
// and the whole body exists when onload fires. The "$$" delimiter must stay ahead of "$", or
// display math would be read as empty inline math.
const std::string& katex_loader() {
  static const std::string text = fmt::format(
      "<link rel=\"stylesheet\" {}>\n"
      "<script defer {}></script>\n"
      "<script defer {} onload=\"renderMathInElement(document.body, {{ delimiters: "
      "[{{left: '$$', right: '$$', display: true}}, {{left: '$', right: '$', display: "
      "false}}] }});\"></script>\n",
      pinned("href", kKatexStyle), pinned("src", kKatexScript), pinned("src", kKatexAutoRender));
  return text;
}

std::string tag_chips(std::span<const std::string> tags) {
  std::string out;
  for (const std::string& tag : tags) {
    // `out` is empty only before the first chip, so n tags get n - 1 spaces and no tags give an
    // empty string.
    if (!out.empty()) out += ' ';
    out += "<span class=\"tag\">";
    out += escape_html(tag);
    out += "</span>";
  }
  return out;
}

std::string social_meta_lines(const SocialMeta& meta) {
  // The numbered placeholders reuse values: {0} is the description, written three times, and {1}
  // the title, written twice. Reordering the arguments below means renumbering them. Braces inside
  // a value are harmless, since fmt does not scan inserted text again.
  return fmt::format(
      "<meta name=\"description\" content=\"{0}\">\n"
      "<meta name=\"robots\" content=\"index, follow, max-image-preview:large\">\n"
      "<meta property=\"og:title\" content=\"{1}\">\n"
      "<meta property=\"og:description\" content=\"{0}\">\n"
      "<meta property=\"og:type\" content=\"{3}\">\n"
      "<meta property=\"og:site_name\" content=\"{2}\">\n"
      "<meta name=\"twitter:card\" content=\"{4}\">\n"
      "<meta name=\"twitter:title\" content=\"{1}\">\n"
      "<meta name=\"twitter:description\" content=\"{0}\">\n",
      meta.description, meta.title, meta.site_name, meta.og_type, meta.twitter_card);
}

std::string address_lines(std::string_view address) {
  return fmt::format(
      "<link rel=\"canonical\" href=\"{0}\">\n<meta property=\"og:url\" content=\"{0}\">\n"
      "<meta name=\"twitter:url\" content=\"{0}\">",
      address);
}

std::string spaced_page(const SpacedPage& page) {
  std::string out;
  // The 2048 bytes leave room for the fixed markup, the title and the toggle. This only saves
  // reallocations; a longer page still grows as needed.
  out.reserve(kPublicThemeCss.size() + page.head_extras.size() + page.main.size() +
              page.scripts.size() + 2048);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1.0\">\n";
  append_item(out, fmt::format("<title>{}</title>", page.title));
  // Comes before the style sheet and the body, so the theme attribute is set before anything is
  // drawn.
  append_item(out, kThemeInitScript);
  append_item(out, page.head_extras);
  out += "<style>";
  out += kPublicThemeCss;
  out += "</style>\n</head>\n<body>\n";
  append_item(out, kThemeToggleButton);
  append_item(out, page.main);
  // The theme script is not added here: `page.scripts` must bring kThemeCycleScript for the toggle
  // to work.
  append_item(out, page.scripts);
  out += "</body>\n</html>\n";
  return out;
}

std::string compact_page(std::string_view title, std::string_view main, bool noindex) {
  std::string out;
  out.reserve(kPublicThemeCss.size() + main.size() + 2048);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head>\n";
  out +=
      "<meta charset=\"UTF-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1.0\">\n";
  out += fmt::format("<title>{}</title>\n", title);
  out += kThemeInitScript;
  out += '\n';
  // Without the flag no robots line is written at all.
  if (noindex) out += "<meta name=\"robots\" content=\"noindex\">\n";
  out += "<style>";
  out += kPublicThemeCss;
  out += "</style>\n</head><body>";
  out += kThemeToggleButton;
  out += main;
  out += kThemeCycleScript;
  out += "</body></html>";
  return out;
}

}  // namespace quillory::publish

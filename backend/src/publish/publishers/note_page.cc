/*
 * Assembles the complete HTML page of one note. render_note_page builds three strings, the head
 * extras, the main element and the scripts, and hands them with the title to spaced_page. Texts
 * such as title and excerpt are HTML-escaped on their way into markup, while the JSON-LD block
 * gets them raw and is made fit for a script element by script_safe_json. The reading time and the
 * choice of script loaders come from the Markdown source, not from the rendered body.
 */
#include "publish/publishers/note_page.h"

#include <fmt/format.h>

#include <algorithm>

#include "ipc/value_writer.h"
#include "publish/publishers/body_enhance.h"
#include "publish/publishers/page_frame.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

// Length of the Unicode White_Space character at `pos` of UTF-8 `text`, or 0.
size_t white_space_at(std::string_view text, size_t pos) {
  // Bytes past the end read as 0, so a sequence cut off at the end of the text matches nothing.
  const auto b = [&](size_t k) {
    return pos + k < text.size() ? static_cast<unsigned char>(text[pos + k]) : 0u;
  };
  const unsigned c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  // The lower bound 0x80 keeps that 0, and bytes that do not continue a character, from passing
  // `<= 0x8A`.
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF) &&
      b(2) >= 0x80) {
    return 3;  // U+2000 to U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    if (const size_t ws = white_space_at(text, i); ws > 0) {
      in_word = false;
      i += ws;
      continue;
    }
    if (!in_word) ++words;
    in_word = true;
    // Stepping one byte at a time does not split a word, because no white-space form above starts
    // with a continuation byte.
    ++i;
  }
  return words;
}

// Minutes at 200 words a minute, rounded up, at least one.
size_t reading_minutes(std::string_view markdown) {
  // Tags go first so that their attributes do not count as words. No words give 0, raised to 1;
  // 200 words give 399 / 200 = 1 and 201 give 2.
  return std::max<size_t>(1, (word_count(strip_html_tags(markdown)) + 199) / 200);
}

std::string loader_block(std::string_view markdown) {
  std::string out;
  if (markdown.find("```mermaid") != std::string_view::npos) out += mermaid_loader();
  // Math needs an opening and a closing dollar sign, so one alone loads nothing; two prices in a
  // text are enough to load it.
  if (std::count(markdown.begin(), markdown.end(), '$') >= 2) out += katex_loader();
  return out;
}

std::string blog_posting_json(const RenderedNote& note, std::string_view description,
                              const std::optional<std::string>& address) {
  ipc::OrderedJson ld;
  ld["@context"] = "https://schema.org";
  ld["@type"] = "BlogPosting";
  ld["headline"] = note.title;
  ld["datePublished"] = note.date_iso;
  ld["description"] = description;
  if (note.author && !note.author->empty()) {
    ld["author"] = ipc::OrderedJson{{"@type", "Person"}, {"name", *note.author}};
  }
  if (address) ld["mainEntityOfPage"] = *address;
  // Texts come from the note; bytes that are not UTF-8 must not cost the page.
  return script_safe_json(ld.dump(-1, ' ', false, ipc::OrderedJson::error_handler_t::replace));
}

}  // namespace

// All trailing slashes go, so page_address can add its own without doubling it.
std::string_view trimmed_base_url(std::string_view site_url) {
  while (site_url.ends_with('/')) site_url.remove_suffix(1);
  return site_url;
}

std::string page_address(std::string_view base, std::string_view slug, bool flat_layout) {
  return flat_layout ? fmt::format("{}/{}.html", base, slug) : fmt::format("{}/{}/", base, slug);
}

// In JSON these three characters occur only inside strings, where the escaped form means the same,
// so a parser reads equal values while a "</script>" in a note cannot end the element early.
std::string script_safe_json(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 16);
  for (char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string render_note_page(const RenderedNote& note, const PageSite& site,
                             const std::optional<std::string>& prev_next_html,
                             const std::optional<std::string>& backlinks_html) {
  const std::string title = escape_html(note.title);
  const std::string full_title = escape_html(fmt::format("{} — {}", note.title, site.site_title));
  // The fallback text serves the metadata only; the lede below appears only for a real excerpt.
  const std::string description_text =
      note.excerpt.empty() ? fmt::format("Published note: {}", note.title) : note.excerpt;
  const std::string description = escape_html(description_text);
  const std::string site_title = escape_html(site.site_title);
  const std::string author = note.author ? escape_html(*note.author) : std::string();
  const std::string_view link_prefix = site.flat_layout ? "./" : "../";
  // Without a site URL this stays empty, and both the address lines and mainEntityOfPage are left
  // out.
  std::optional<std::string> address;
  if (site.site_url) {
    address = page_address(trimmed_base_url(*site.site_url), note.slug, site.flat_layout);
  }

  std::string head = social_meta_lines({.description = description,
                                        .title = full_title,
                                        .site_name = site_title,
                                        .og_type = "article",
                                        .twitter_card = "summary_large_image"});
  if (site.default_og_image) {
    const std::string image = escape_html(*site.default_og_image);
    head += fmt::format(
        "<meta property=\"og:image\" content=\"{0}\">\n"
        "<meta name=\"twitter:image\" content=\"{0}\">",
        image);
  }
  // The newline is added whether or not the optional part before it exists, as in the main element
  // below.
  head += '\n';
  if (address) head += address_lines(escape_html(*address));
  head += '\n';
  head += fmt::format(
      "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"{} feed\" "
      "href=\"{}feed.xml\">\n",
      site_title, link_prefix);
  head += "<script type=\"application/ld+json\">";
  // This takes the unescaped texts: a script element does not decode character references, so
  // escaped ones would show up literally in the data.
  head += blog_posting_json(note, description_text, address);
  head += "</script>";

  const EnhancedBody body = enhance_note_body(note.body_html, note.assets);
  std::string main;
  main.reserve(body.body.size() + body.toc.size() + 2048);
  main += "<main class=\"post\">\n";
  main +=
      fmt::format("<a class=\"back-link\" href=\"{0}\" aria-label=\"Back to {1}\">&larr; {1}</a>\n",
                  link_prefix, site_title);
  main += "<header>\n";
  main += fmt::format("<h1>{}</h1>\n", title);
  if (!note.excerpt.empty())
    main += fmt::format("<p class=\"lede\">{}</p>", escape_html(note.excerpt));
  main += '\n';
  // The second separator depends on the author; without one the author's span stays but is empty.
  main += fmt::format(
      "<div class=\"meta\"><span>{}</span>{}<span>{}</span> · <span class=\"read-time\">{} min "
      "read</span></div>\n",
      escape_html(format_display_date(note.date_iso)), note.author ? " · " : "", author,
      reading_minutes(note.source_md));
  if (!note.tags.empty()) main += fmt::format("<div class=\"tags\">{}</div>", tag_chips(note.tags));
  main += '\n';
  main += "</header>\n";
  main += body.toc;
  main += '\n';
  main += "<article>\n";
  main += body.body;
  main += '\n';
  main += "</article>\n";
  if (prev_next_html) main += *prev_next_html;
  main += '\n';
  if (backlinks_html) main += *backlinks_html;
  main += '\n';
  main += "</main>";

  std::string scripts = loader_block(note.source_md);
  // With no loader, a lone newline takes its place ahead of the two fixed scripts.
  if (scripts.empty()) scripts.push_back('\n');
  scripts += kThemeCycleScript;
  scripts += '\n';
  scripts += kCopyCodeScript;

  return spaced_page({.title = title, .head_extras = head, .main = main, .scripts = scripts});
}

}  // namespace quillory::publish

/*
 * Turns a note's rendered HTML into the body and table of contents of its page, by searching the
 * text for known tags and not by parsing it. Each pass takes the whole body and gives a new one,
 * and markup that does not have the expected form is left as it is. The order matters: code
 * openers must be made plain before copy buttons are added, because that pass looks for a bare
 * "<pre>". Headings must have their permalinks before the table of contents is built, because it
 * finds its entries by them.
 */
#include "publish/publishers/body_enhance.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markdown/text_util.h"
#include "publish/publishers/text_scan.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr size_t npos = std::string_view::npos;

// Room for the attributes and wrappers a pass adds, so most outputs never regrow.
constexpr size_t kSlack = 256;

std::string_view left_trim(std::string_view text) {
  const std::string_view t = markdown::trim_white_space(text);
  // The trimmed text is a view into `text`, so the distance between the two starts is the number
  // of bytes cut from the front.
  return text.substr(static_cast<size_t>(t.data() - text.data()));
}

std::string_view right_trim(std::string_view text) {
  const std::string_view t = markdown::trim_white_space(text);
  return text.substr(0, static_cast<size_t>(t.data() + t.size() - text.data()));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` begins with `lower_prefix`, ASCII letters compared without case.
bool starts_with_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    // Only `text` is folded, so the prefix must already be lower-case or it never matches.
    if (ascii_lower(text[i]) != lower_prefix[i]) return false;
  }
  return true;
}

size_t find_ci(std::string_view text, std::string_view lower_needle, size_t from) {
  for (size_t i = from; i + lower_needle.size() <= text.size(); ++i) {
    if (starts_with_ci(text.substr(i), lower_needle)) return i;
  }
  return npos;
}

// --- pass 1: the leading level-1 heading, which the page header repeats ---

std::string drop_leading_title(std::string body) {
  const std::string_view t = left_trim(body);
  if (!starts_with_ci(t, "<h1")) return body;
  // Attributes on the heading are allowed, as the tag is taken to end at its first ">". A heading
  // without its closing tag leaves the body unchanged.
  const size_t gt = t.find('>');
  if (gt == npos) return body;
  const size_t close = find_ci(t, "</h1>", gt + 1);
  if (close == npos) return body;
  return std::string(left_trim(t.substr(close + 5)));
}

// --- pass 2: callouts ---

struct CalloutKind {
  std::string_view lower;
  std::string_view upper;
  std::string_view icon;
  std::string_view title;
};
constexpr std::array<CalloutKind, 5> kCalloutKinds{{
    {"note", "NOTE", "&#128221;", "Note"},
    {"info", "INFO", "&#8505;", "Info"},
    {"tip", "TIP", "&#10024;", "Tip"},
    {"warning", "WARNING", "&#9888;", "Warning"},
    {"danger", "DANGER", "&#10071;", "Danger"},
}};
constexpr std::string_view kBlockquoteEnd = "</blockquote>";

std::string callout_open(const CalloutKind& kind) {
  return fmt::format(
      "<aside class=\"callout callout-{}\"><div class=\"callout-title\">{} {}</div><p>", kind.lower,
      kind.icon, kind.title);
}

// Replaces every blockquote that opens with `marker` by the callout card. The
// content runs to the first "</blockquote>" after the marker, and the search goes on
// from the card's start, so a marker inside a card's content is found too.
std::string replace_callouts(std::string body, std::string_view marker, const CalloutKind& kind) {
  // Between rounds, `out` holds the finished text for everything in `body` before `pos`; both
  // branches below must keep this so.
  const std::string open = callout_open(kind);
  std::string out;
  size_t pos = 0;
  while (true) {
    const size_t at = body.find(marker, pos);
    if (at == npos) break;
    const size_t end = body.find(kBlockquoteEnd, at);
    if (end == npos) break;
    // The content keeps the paragraph's own "</p>", which closes the "<p>" that the card opens.
    // "<blockquote>\n<p>[!note] Hi</p>\n</blockquote>" gives the content "Hi</p>\n" once the space
    // is cut.
    std::string_view content(body.data() + at + marker.size(), end - at - marker.size());
    while (!content.empty() && (content.front() == ' ' || content.front() == '\t')) {
      content.remove_prefix(1);
    }
    const size_t after = end + kBlockquoteEnd.size();
    // No further marker gives npos, which is above every position, so one comparison covers both
    // "none left" and "only after this quote".
    if (body.find(marker, at + marker.size()) >= end) {
      // No marker inside the content: the card is final and the scan moves past it.
      out.append(body, pos, at - pos);
      out += open;
      out += content;
      out += "</aside>";
      pos = after;
      continue;
    }
    // A marker inside the content: rebuild the text with this card in place and
    // search on from the card, where that marker now stands.
    std::string rebuilt = std::move(out);
    rebuilt.append(body, pos, at - pos);
    // The card starts at this index. Searching resumes here and not behind the card, or the inner
    // marker would be missed; the rounds end because each one uses up a marker.
    const size_t resume = rebuilt.size();
    rebuilt += open;
    rebuilt += content;
    rebuilt += "</aside>";
    rebuilt.append(body, after);
    body = std::move(rebuilt);
    // A moved-from string has no definite content, so it is emptied before it is filled again.
    out.clear();
    pos = 0;
    out.append(body, 0, resume);
    pos = resume;
  }
  out.append(body, pos);
  return out;
}

std::string make_callouts(std::string body) {
  // Every marker contains "[!", so a body without it skips the ten searches below.
  if (body.find("[!") == npos) return body;
  for (const CalloutKind& kind : kCalloutKinds) {
    // Only the two spellings in the table count: "[!note]" and "[!NOTE]" match, "[!Note]" stays a
    // plain quote.
    for (std::string_view name : {kind.lower, kind.upper}) {
      const std::string marker = fmt::format("<blockquote>\n<p>[!{}]", name);
      body = replace_callouts(std::move(body), marker, kind);
    }
  }
  return body;
}

// --- pass 3: the highlighter's inline background, which would beat the sheet's ---

std::string plain_pre_openers(std::string body) {
  constexpr std::string_view kOpener = "<pre style=\"background-color:";
  if (body.find(kOpener) == npos) return body;
  // The whole opening tag is replaced, so any other attributes on it go as well.
  return replace_tags(body, body, kOpener, [](std::string_view) { return "<pre>"; });
}

// --- pass 4: heading ids and permalinks ---

// The ids of the renderer's own heading anchors, which the new ids must not repeat.
std::unordered_set<std::string> renderer_anchor_ids(std::string_view body) {
  constexpr std::string_view kMark = "class=\"anchor\" id=\"";
  std::unordered_set<std::string> ids;
  size_t pos = 0;
  while ((pos = body.find(kMark, pos)) != npos) {
    // Moves past the mark to the first character of the id, which runs to the next quote.
    pos += kMark.size();
    const size_t end = body.find('"', pos);
    if (end == npos) break;
    ids.emplace(body.substr(pos, end - pos));
    pos = end;
  }
  return ids;
}

std::string anchor_headings(std::string_view body) {
  std::string out;
  out.reserve(body.size() + kSlack);
  // Starts with the renderer's ids and grows with each one given out, so the check below covers
  // both.
  std::unordered_set<std::string> used = renderer_anchor_ids(body);
  std::array closers{needle_finder(body, "</h2>"), needle_finder(body, "</h3>"),
                     needle_finder(body, "</h4>")};
  size_t pos = 0;
  size_t copied = 0;
  while ((pos = body.find("<h", pos)) != npos) {
    // The bound covers both body[pos + 2] and body[pos + 3]. Near the end of the text the level
    // becomes '\0', which fails the next test before body[pos + 3] is read.
    const char level = pos + 3 < body.size() ? body[pos + 2] : '\0';
    // Only bare "<h2>", "<h3>" and "<h4>" pass; "<hr>", other levels and headings with attributes
    // are stepped over.
    if (level < '2' || level > '4' || body[pos + 3] != '>') {
      ++pos;
      continue;
    }
    const size_t open_end = pos + 4;
    // Level '2' picks the first finder, '3' the second and '4' the third, so their order in
    // `closers` must match the levels.
    const size_t close = closers[static_cast<size_t>(level - '2')].find(open_end);
    if (close == npos) {
      ++pos;
      continue;
    }
    const std::string_view inner = body.substr(open_end, close - open_end);
    const std::string base = tag_slug(strip_html_tags(inner));
    if (!base.empty()) {
      // Two headings of one text must not share an id: later ones get "-1", "-2", ...
      std::string id = base;
      // With "setup" already taken by a renderer anchor, the first heading of that base gets
      // "setup-1" and the next "setup-2".
      for (size_t n = 1; used.contains(id); ++n) id = fmt::format("{}-{}", base, n);
      out.append(body, copied, pos - copied);
      out += fmt::format(
          "<h{0} id=\"{1}\">{2}<a class=\"hanchor\" href=\"#{1}\" "
          "aria-label=\"Permalink\">#</a></h{0}>",
          level, id, inner);
      used.insert(std::move(id));
      // `copied` marks how far the input has gone into `out`. A heading whose slug is empty does
      // not move it, so that heading goes out unchanged with the next piece.
      copied = close + 5;
    }
    pos = close + 5;
  }
  out.append(body, copied);
  return out;
}

// --- pass 5: copy buttons ---

std::string wrap_code_blocks(std::string_view body) {
  constexpr std::string_view kWrapOpen =
      "<div class=\"codewrap\"><button class=\"copy-code\" type=\"button\" "
      "aria-label=\"Copy code\">Copy</button>";
  std::string out;
  out.reserve(body.size() + kSlack);
  size_t pos = 0;
  while (true) {
    const size_t at = body.find("<pre>", pos);
    if (at == npos) break;
    const size_t end = body.find("</pre>", at + 5);
    // Without a closing tag the loop stops, and the append after it copies the rest untouched.
    if (end == npos) break;
    out.append(body, pos, at - pos);
    out += kWrapOpen;
    // Copies the block with both its tags; 6 is the length of "</pre>".
    out.append(body, at, end + 6 - at);
    out += "</div>";
    pos = end + 6;
  }
  out.append(body, pos);
  return out;
}

// --- pass 6: lazy images, with the pixel size of PNG assets ---

uint32_t big_endian_u32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  // The cast keeps bytes from 0x80 up from being sign-extended. The bytes 00 00 02 80 give 2 * 256
  // + 128 = 640. The caller must make sure that four bytes are there.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::string image_attributes(
    std::string_view tag,
    const std::unordered_map<std::string_view, const RenderedAsset*>& by_name) {
  constexpr std::string_view kLazy = " loading=\"lazy\" decoding=\"async\"";
  const size_t src = tag.find("src=\"");
  if (src == npos) return std::string(kLazy);
  const size_t start = src + 5;
  const size_t end = tag.find('"', start);
  if (end == npos) return std::string(kLazy);
  std::string_view file = tag.substr(start, end - start);
  if (const size_t slash = file.rfind('/'); slash != npos) file.remove_prefix(slash + 1);
  // The asset's name is the part before the first dot: "assets/ab12.png" looks up "ab12".
  const size_t dot = file.find('.');
  if (dot == npos) return std::string(kLazy);
  const auto asset = by_name.find(file.substr(0, dot));
  if (asset == by_name.end()) return std::string(kLazy);
  const std::string_view bytes = asset->second->bytes;
  constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
  // In a PNG the first chunk's type stands at byte 12, its width at 16 and its height at 20, so 24
  // bytes are enough for both reads. Other assets get the lazy attributes without a size.
  if (bytes.size() < 24 || !bytes.starts_with(kPngSignature) || bytes.substr(12, 4) != "IHDR") {
    return std::string(kLazy);
  }
  return fmt::format("{} width=\"{}\" height=\"{}\"", kLazy, big_endian_u32(bytes, 16),
                     big_endian_u32(bytes, 20));
}

std::string lazy_images(std::string_view body, std::span<const RenderedAsset> assets) {
  if (body.find("<img ") == npos) return std::string(body);
  std::unordered_map<std::string_view, const RenderedAsset*> by_name;
  // The keys are views into `assets`, which outlives this map. When two assets share a name, the
  // first one stays.
  for (const RenderedAsset& asset : assets) by_name.try_emplace(asset.name, &asset);
  return replace_tags(body, body, "<img ", [&](std::string_view tag) {
    // An image that already says how it loads is kept as it is, and gets no size either.
    if (tag.find("loading=") != npos) return std::string(tag);
    // The closing ">" or "/>" is cut off so that the new attributes land inside the tag, and " />"
    // is put back at the end.
    std::string_view head = tag;
    while (head.ends_with('>')) head.remove_suffix(1);
    while (head.ends_with('/')) head.remove_suffix(1);
    std::string out(right_trim(head));
    out += image_attributes(tag, by_name);
    out += " />";
    return out;
  });
}

// --- pass 7: the table of contents ---

struct TocEntry {
  std::string_view id;
  int level;
  std::string text;
};

std::string table_of_contents(std::string_view body) {
  std::vector<TocEntry> entries;
  auto id_marks = needle_finder(body, "id=\"");
  auto quotes = needle_finder(body, "\"");
  auto tag_ends = needle_finder(body, ">");
  auto anchors = needle_finder(body, "<a class=\"hanchor\"");
  size_t p = 0;
  while ((p = body.find("<h", p)) != npos) {
    const std::string_view here = body.substr(p);
    int level = 0;
    // The space after the level matters: anchor_headings writes "<h2 id=", while a heading it left
    // bare has no id to link to. Level 4 headings get a permalink but no entry.
    if (here.starts_with("<h2 ")) level = 2;
    if (here.starts_with("<h3 ")) level = 3;
    if (level == 0) {
      ++p;
      continue;
    }
    const size_t id_mark = id_marks.find(p);
    // Each position is looked up only when the one before it was found, so npos never enters the
    // additions.
    const size_t id_start = id_mark == npos ? npos : id_mark + 4;
    const size_t id_end = id_start == npos ? npos : quotes.find(id_start);
    const size_t gt = id_start == npos ? npos : tag_ends.find(id_start);
    const size_t anchor = gt == npos ? npos : anchors.find(gt + 1);
    if (id_end != npos && anchor != npos) {
      // The text runs from the end of the opening tag to the permalink, so the link's "#" sign
      // stays out of the entry.
      std::string text(
          markdown::trim_white_space(strip_html_tags(body.substr(gt + 1, anchor - gt - 1))));
      const std::string_view id = body.substr(id_start, id_end - id_start);
      if (!id.empty() && !text.empty()) entries.push_back({id, level, std::move(text)});
    }
    ++p;
  }
  // A single heading gives an empty text, as there is nothing to choose between.
  if (entries.size() < 2) return {};
  std::string toc =
      "<nav class=\"toc\" aria-label=\"Table of contents\"><div "
      "class=\"toc-title\">Contents</div><ul>";
  for (const TocEntry& e : entries) {
    toc += fmt::format("<li class=\"{}\"><a href=\"#{}\">{}</a></li>",
                       e.level == 3 ? "toc-h3" : "toc-h2", e.id, escape_html(e.text));
  }
  toc += "</ul></nav>";
  return toc;
}

}  // namespace

std::string strip_html_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A simple switch, not a parser: "a <b>c</b>" gives "a c", a "<" that is never closed drops
  // everything after it, and entities such as "&amp;" stay as written.
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out.push_back(c);
    }
  }
  return out;
}

EnhancedBody enhance_note_body(std::string_view body_html, std::span<const RenderedAsset> assets) {
  std::string body = drop_leading_title(std::string(body_html));
  body = make_callouts(std::move(body));
  body = plain_pre_openers(std::move(body));
  body = anchor_headings(body);
  body = wrap_code_blocks(body);
  body = lazy_images(body, assets);
  // Must be built before the return moves `body` away, since the entries are read from it.
  std::string toc = table_of_contents(body);
  return {std::move(body), std::move(toc)};
}

}  // namespace quillory::publish

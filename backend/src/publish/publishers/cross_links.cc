/*
 * Finds the wikilink targets in Markdown source and turns links between notes into navigation and
 * backlink HTML. extract_wikilink_slugs sorts lines into fences, indented code and text, hands
 * runs of text lines to targets_in_paragraph, which cuts out code spans, and that passes single
 * lines to targets_in_line. The CollectionLinks constructor does this for each note and stores who
 * links to whom; its HTML methods then only look up. They take a rank in order_, not an index into
 * the notes.
 */
#include "publish/publishers/cross_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "markdown/text_util.h"
#include "publish/publishers/site_index.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

constexpr size_t npos = std::string_view::npos;

// Columns of indentation (a tab runs to the next multiple of four) and where the
// line's text starts.
std::pair<size_t, size_t> indentation(std::string_view line) {
  size_t columns = 0;
  size_t i = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {
    // A tab at column 2 gives (2 / 4 + 1) * 4 = 4, and one at column 4 gives 8, so a tab moves at
    // least one column.
    columns = line[i] == '\t' ? (columns / 4 + 1) * 4 : columns + 1;
  }
  return {columns, i};
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == npos; }

// A fence line: three or more "`" or "~" (a backtick fence's info has no backtick).
struct Fence {
  char mark = 0;
  size_t length = 0;
};

std::optional<Fence> fence_at(std::string_view text) {
  if (text.empty() || (text[0] != '`' && text[0] != '~')) return std::nullopt;
  const size_t length = text.find_first_not_of(text[0]);
  const size_t run = length == npos ? text.size() : length;
  if (run < 3) return std::nullopt;
  // A line such as ```a``` is a code span within text, not the start of a block; tildes form no
  // spans, so they skip this test.
  if (text[0] == '`' && text.find('`', run) != npos) return std::nullopt;
  return Fence{text[0], run};
}

// The closing run must use the opener's mark, be at least as long and have only blanks after it:
// four backticks close a fence of three, while three backticks followed by "cpp" do not.
bool closes(const Fence& open, std::string_view text) {
  const size_t run = text.find_first_not_of(open.mark);
  const size_t length = run == npos ? text.size() : run;
  return length >= open.length && is_blank(text.substr(length));
}

// The marker is one bullet character or up to nine digits with "." or ")", and needs a blank or
// the line's end after it: "1. x" passes, "1.5" and "**bold**" do not.
bool is_list_item(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  if (text[0] == '-' || text[0] == '+' || text[0] == '*') {
    i = 1;
  } else {
    while (i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == 0 || i >= text.size() || (text[i] != '.' && text[i] != ')')) return false;
    ++i;
  }
  return i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\r';
}

// Calls `take` with each wikilink target of a stretch that holds no code and no line
// break.
template <class Take>
void targets_in_line(std::string_view line, Take&& take) {
  size_t i = 0;
  while ((i = line.find("[[", i)) != npos) {
    // With no "]]" ahead, no later "[[" on this line closes either.
    const size_t close = line.find("]]", i + 2);
    if (close == npos) return;
    const std::string_view inner = line.substr(i + 2, close - i - 2);
    take(markdown::trim_white_space(inner.substr(0, inner.find('|'))));
    i = close + 2;
  }
}

// Calls `take` for the wikilink targets of a run of text lines, leaving out code spans:
// a run of n backticks opens a span that the next run of exactly n backticks closes;
// a run that nothing closes is plain text.
template <class Take>
void targets_in_paragraph(std::string_view text, Take&& take) {
  struct Run {
    size_t begin;
    size_t length;
  };
  std::vector<Run> runs;
  std::unordered_map<size_t, std::vector<size_t>> by_length;  // length -> places in runs
  for (size_t i = text.find('`'); i != npos; i = text.find('`', i)) {
    const size_t end = std::min(text.find_first_not_of('`', i), text.size());
    size_t begin = i;
    // A backslash takes the first backtick of the run out of it.
    if (begin > 0 && text[begin - 1] == '\\') ++begin;
    if (end > begin) {
      by_length[end - begin].push_back(runs.size());
      runs.push_back({begin, end - begin});
    }
    i = end;
  }
  std::unordered_map<size_t, size_t> next_of_length;  // length -> cursor in by_length
  size_t plain_from = 0;
  // Splits the text between code spans into lines, so a link can cross neither a line break nor a
  // code span, whose two sides arrive separately.
  auto plain = [&](size_t end) {
    std::string_view part = text.substr(plain_from, end - plain_from);
    while (!part.empty()) {
      const size_t nl = part.find('\n');
      targets_in_line(part.substr(0, nl), take);
      if (nl == npos) break;
      part.remove_prefix(nl + 1);
    }
  };
  // Pairs an opening run with the next one of its length. With runs of lengths 1, 2 and 1, the
  // first pairs with the third, r jumps there and the second is never tried as an opener. The
  // cursors only move forward, which keeps the whole pairing linear.
  for (size_t r = 0; r < runs.size(); ++r) {
    const std::vector<size_t>& same = by_length[runs[r].length];
    size_t& cursor = next_of_length[runs[r].length];
    while (cursor < same.size() && same[cursor] <= r) ++cursor;
    if (cursor == same.size()) continue;
    const size_t closer = same[cursor];
    plain(runs[r].begin);
    plain_from = runs[closer].begin + runs[closer].length;
    r = closer;
  }
  plain(text.size());
}

}  // namespace

std::string page_href(std::string_view slug, bool flat_layout) {
  return flat_layout ? fmt::format("./{}.html", slug) : fmt::format("../{}/", slug);
}

std::map<std::string, std::string> build_wikilink_resolver(std::span<const NoteInput> notes,
                                                           bool flat_layout) {
  std::map<std::string, std::string> resolver;
  for (const NoteInput& note : notes) {
    const std::string url = page_href(note.slug, flat_layout);
    for (std::string key : {note.title, note.title + ".md", note.slug, note.slug + ".md"}) {
      resolver.insert_or_assign(std::move(key), url);
    }
  }
  return resolver;
}

std::vector<std::string> extract_wikilink_slugs(std::string_view markdown) {
  std::vector<std::string> slugs;
  std::unordered_set<std::string> seen;
  // Duplicates are judged by slug, not by the text written, and a target whose slug comes out
  // empty is dropped.
  auto take = [&](std::string_view target) {
    if (target.empty()) return;
    std::string slug = tag_slug(target);
    if (!slug.empty() && seen.insert(slug).second) slugs.push_back(std::move(slug));
  };

  std::optional<Fence> fence;
  bool in_list = false;
  bool after_blank = true;  // the start of the text counts as after a blank line
  bool in_indented_code = false;
  size_t paragraph = npos;  // where the current run of text lines began
  size_t pos = 0;
  // `end` is the start of the line that ends the run. The lines go over in one piece because a
  // code span may open on one line and close on another.
  auto end_paragraph = [&](size_t end) {
    if (paragraph != npos) targets_in_paragraph(markdown.substr(paragraph, end - paragraph), take);
    paragraph = npos;
  };
  while (pos < markdown.size()) {
    const size_t nl = markdown.find('\n', pos);
    const size_t end = nl == npos ? markdown.size() : nl;
    const std::string_view line = markdown.substr(pos, end - pos);
    const size_t next = nl == npos ? markdown.size() : nl + 1;
    const auto [columns, text_at] = indentation(line);
    const std::string_view text = line.substr(text_at);

    if (fence) {
      // Inside a fence no other rule applies, and a fence that nothing closes hides the rest of
      // the text. Outside a list, a closer indented four columns or more is still content.
      if (closes(*fence, text) && (columns < 4 || in_list)) fence.reset();
      pos = next;
      continue;
    }
    if (is_blank(line)) {
      end_paragraph(pos);
      after_blank = true;
      pos = next;
      continue;
    }
    // Indented code can start only after a blank line; directly under a text line the same
    // indentation just continues the paragraph. in_indented_code carries the block on to its next
    // line, as after_blank is cleared here.
    if (columns >= 4 && !in_list && (after_blank || in_indented_code) && paragraph == npos) {
      in_indented_code = true;
      after_blank = false;
      pos = next;
      continue;
    }
    in_indented_code = false;
    if (auto opened = fence_at(text); opened && (columns < 4 || in_list)) {
      end_paragraph(pos);
      fence = opened;
      after_blank = false;
      pos = next;
      continue;
    }
    if (columns < 4 && is_list_item(text)) {
      in_list = true;
    } else if (after_blank && columns < 2) {
      // A blank line alone does not leave the list: after "- a" and a blank line, a line indented
      // four columns is still item text and its links count, while plain text indented less than
      // two columns ends the list.
      in_list = false;
    }
    if (paragraph == npos) paragraph = pos;
    after_blank = false;
    pos = next;
  }
  // Text that ends without a blank line still has its last paragraph open.
  end_paragraph(markdown.size());
  return slugs;
}

std::string render_prev_next_links(const RenderedNote* previous, const RenderedNote* next,
                                   bool flat_layout) {
  if (previous == nullptr && next == nullptr) return {};
  std::string out = "<nav class=\"post-nav\" aria-label=\"Post navigation\">";
  if (previous != nullptr) {
    out += fmt::format(
        "<a class=\"prev\" href=\"{}\"><span class=\"label\">&larr; Previous</span><span "
        "class=\"title\">{}</span></a>",
        page_href(previous->slug, flat_layout), escape_html(previous->title));
  } else {
    // The empty span stands in for the missing side, so the nav holds two children in either case.
    out += "<span class=\"prev empty\"></span>";
  }
  if (next != nullptr) {
    out += fmt::format(
        "<a class=\"next\" href=\"{}\"><span class=\"label\">Next &rarr;</span><span "
        "class=\"title\">{}</span></a>",
        page_href(next->slug, flat_layout), escape_html(next->title));
  } else {
    out += "<span class=\"next empty\"></span>";
  }
  out += "</nav>";
  return out;
}

std::string render_backlinks(std::span<const RenderedNote* const> notes, bool flat_layout) {
  if (notes.empty()) return {};
  std::string out =
      "<aside class=\"backlinks\" aria-label=\"Notes that link here\"><h3 "
      "class=\"backlinks-title\">Notes that link here</h3><ul>";
  for (const RenderedNote* note : notes) {
    const std::string excerpt =
        note->excerpt.empty()
            ? std::string()
            : fmt::format("<span class=\"excerpt\">{}</span>", escape_html(note->excerpt));
    out += fmt::format("<li><a href=\"{}\"><span class=\"title\">{}</span>{}</a></li>",
                       page_href(note->slug, flat_layout), escape_html(note->title), excerpt);
  }
  out += "</ul></aside>";
  return out;
}

CollectionLinks::CollectionLinks(std::span<const RenderedNote> notes, bool flat_layout)
    : notes_(notes),
      flat_layout_(flat_layout),
      order_(newest_first_order(
          notes.size(), [&](size_t i) -> const std::string& { return notes[i].date_iso; })) {
  // The first note in collection order that has a slug, or a title with that tag slug.
  std::unordered_map<std::string_view, const RenderedNote*> by_slug;
  std::unordered_map<std::string, const RenderedNote*> by_title;
  for (size_t i : order_) {
    by_slug.try_emplace(notes[i].slug, &notes[i]);
    by_title.try_emplace(tag_slug(notes[i].title), &notes[i]);
  }
  for (size_t i : order_) {
    const RenderedNote& source = notes[i];
    for (const std::string& link : extract_wikilink_slugs(source.source_md)) {
      const RenderedNote* target = nullptr;
      // A slug match is tried first, so a note whose title merely gives the same slug cannot take
      // the link from it.
      if (auto it = by_slug.find(link); it != by_slug.end()) {
        target = it->second;
      } else if (auto t = by_title.find(link); t != by_title.end()) {
        target = t->second;
      }
      // Links that resolve to nothing are dropped, and so is a note's link to itself; comparing
      // slugs also covers another note under the same slug.
      if (target == nullptr || target->slug == source.slug) continue;
      backlinks_[target->slug].push_back(&source);
    }
  }
}

// As the order is newest first, "previous" is the newer neighbour: of three notes, rank 0 has only
// a next and rank 2 only a previous.
std::string CollectionLinks::prev_next_html(size_t rank) const {
  const RenderedNote* previous = rank > 0 ? &notes_[order_[rank - 1]] : nullptr;
  const RenderedNote* next = rank + 1 < order_.size() ? &notes_[order_[rank + 1]] : nullptr;
  return render_prev_next_links(previous, next, flat_layout_);
}

// `rank` must be below the size of order_, since it is used directly as an index.
std::string CollectionLinks::backlinks_html(size_t rank) const {
  const auto it = backlinks_.find(notes_[order_[rank]].slug);
  if (it == backlinks_.end()) return {};
  return render_backlinks(it->second, flat_layout_);
}

}  // namespace quillory::publish

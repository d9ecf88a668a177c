#include "markdown/wikilinks.h"

#include <cstdint>

#include "markdown/text_util.h"
#include "platform/utf8.h"

namespace quillory::markdown {

namespace {

// First occurrence of a needle at or after a position. Remembers its last answer so
// that a scan asking again and again from advancing positions stays linear: with no
// occurrence in [searched_from_, found_), every position in that range answers found_.
class NextFinder {
 public:
  NextFinder(std::string_view text, std::string_view needle) : text_(text), needle_(needle) {}

  size_t at_or_after(size_t pos) {
    if (pos < searched_from_ || pos > found_) {
      searched_from_ = pos;
      found_ = text_.find(needle_, pos);
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view needle_;
  size_t searched_from_ = std::string_view::npos;
  size_t found_ = 0;
};

// Percent-decodes; answers the text unchanged when the decoded bytes are not UTF-8.
std::string decode_target(std::string_view target) {
  std::string out = platform::percent_decode(target);
  if (!platform::is_valid_utf8(out)) return std::string(target);
  return out;
}

void append_escaped_label(std::string& out, std::string_view label) {
  for (char c : label) {
    if (c == '[' || c == ']' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
}

// Appends the text from `pos` up to the next "[" (or the end) and answers where that
// is: both passes change text only at a "[".
size_t copy_up_to_bracket(std::string_view text, size_t pos, std::string& out) {
  size_t next = text.find('[', pos);
  if (next == std::string_view::npos) next = text.size();
  out.append(text.data() + pos, next - pos);
  return next;
}

constexpr std::string_view kFormA = "](wikilink://";
constexpr std::string_view kFormB = "](<wikilink://";

// Shifts positions at edit boundaries from one side of a pass to the other.
class EditMapper {
 public:
  EditMapper(const std::vector<TextEdit>& edits, bool forward) : edits_(edits), forward_(forward) {}

  // REQUIRES: `pos` never decreases between calls and lies outside every edit's
  // inside (on its boundaries or away from it).
  size_t map(size_t pos) {
    while (next_ < edits_.size() && from_end(edits_[next_]) <= pos) {
      const TextEdit& e = edits_[next_];
      delta_ = static_cast<std::ptrdiff_t>(to_end(e)) - static_cast<std::ptrdiff_t>(from_end(e));
      ++next_;
    }
    return static_cast<size_t>(static_cast<std::ptrdiff_t>(pos) + delta_);
  }

 private:
  size_t from_end(const TextEdit& e) const { return forward_ ? e.in_end : e.out_end; }
  size_t to_end(const TextEdit& e) const { return forward_ ? e.out_end : e.in_end; }

  const std::vector<TextEdit>& edits_;
  bool forward_;
  size_t next_ = 0;
  std::ptrdiff_t delta_ = 0;
};

struct Span {
  size_t begin;
  size_t end;
};

// The union of the first pass's outputs and the second pass's inputs, both in the
// coordinates of the text between the passes, as disjoint spans in order.
std::vector<Span> merged_spans(const std::vector<TextEdit>& first,
                               const std::vector<TextEdit>& second) {
  std::vector<Span> out;
  size_t i = 0;
  size_t j = 0;
  while (i < first.size() || j < second.size()) {
    Span next;
    if (j == second.size() || (i < first.size() && first[i].out_begin < second[j].in_begin)) {
      next = {first[i].out_begin, first[i].out_end};
      ++i;
    } else {
      next = {second[j].in_begin, second[j].in_end};
      ++j;
    }
    if (!out.empty() && next.begin < out.back().end) {
      out.back().end = std::max(out.back().end, next.end);
    } else {
      out.push_back(next);
    }
  }
  return out;
}

// Protection marks are Unicode noncharacters, which no text is meant to carry:
// U+FDD0 opens a stretch, U+FDE0..U+FDE9 spell its index in decimal, U+FDD1 closes it.
// Each is "\xEF\xB7" and one byte from 0x90 to 0xAF.
constexpr char kMarkLead0 = '\xEF';
constexpr char kMarkLead1 = '\xB7';
constexpr unsigned char kOpenMark = 0x90;
constexpr unsigned char kCloseMark = 0x91;
constexpr unsigned char kDigitMark = 0xA0;

void append_mark(std::string& out, unsigned char last) {
  out.push_back(kMarkLead0);
  out.push_back(kMarkLead1);
  out.push_back(static_cast<char>(last));
}

void append_open(std::string& out, size_t index) {
  append_mark(out, kOpenMark);
  const std::string digits = std::to_string(index);
  for (char d : digits) append_mark(out, static_cast<unsigned char>(kDigitMark + (d - '0')));
}

// The mark's last byte when `text` holds one at `pos`, else 0.
unsigned char mark_at(std::string_view text, size_t pos) {
  if (pos + 3 > text.size()) return 0;
  if (text[pos] != kMarkLead0 || text[pos + 1] != kMarkLead1) return 0;
  const auto last = static_cast<unsigned char>(text[pos + 2]);
  return (last >= 0x90 && last <= 0xAF) ? last : 0;
}

}  // namespace

PassOutput editor_links_to_wikilinks(std::string_view text) {
  PassOutput result;
  std::string& out = result.text;
  out.reserve(text.size());
  const size_t n = text.size();
  NextFinder next_paren(text, ")");
  NextFinder next_angle(text, ">");
  NextFinder next_newline(text, "\n");
  size_t i = 0;
  while (i < n) {
    if (text[i] != '[') {
      i = copy_up_to_bracket(text, i, out);
      continue;
    }
    if (i + 1 < n) {
      // Find the "]" that opens the link's destination; the label cannot hold "[".
      size_t j = i + 1;
      bool form_b = false;
      bool found = false;
      for (; j < n && text[j] != '[' && text[j] != '\n'; ++j) {
        if (text[j] != ']') continue;
        const std::string_view rest = text.substr(j);
        if (rest.starts_with(kFormB)) {
          form_b = true;
          found = true;
          break;
        }
        if (rest.starts_with(kFormA)) {
          found = true;
          break;
        }
      }
      if (found) {
        const size_t t = j + (form_b ? kFormB.size() : kFormA.size());
        const size_t nl = t < n ? next_newline.at_or_after(t) : std::string_view::npos;
        size_t close = std::string_view::npos;
        size_t end = 0;
        if (t < n && form_b) {
          const size_t gt = next_angle.at_or_after(t);
          if (gt != std::string_view::npos && gt < nl && gt + 1 < n && text[gt + 1] == ')') {
            close = gt;
            end = gt + 2;
          }
        } else if (t < n) {
          const size_t paren = next_paren.at_or_after(t);
          if (paren != std::string_view::npos && paren < nl) {
            close = paren;
            end = paren + 1;
          }
        }
        if (close != std::string_view::npos) {
          const std::string_view label = text.substr(i + 1, j - i - 1);
          const std::string_view raw = text.substr(t, close - t);
          const std::string target = form_b ? std::string(raw) : decode_target(raw);
          const size_t out_begin = out.size();
          out += "[[";
          out += target;
          if (label != target) {
            out.push_back('|');
            out += label;
          }
          out += "]]";
          result.edits.push_back({i, end, out_begin, out.size()});
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return result;
}

namespace {

// The second pass. With `originals`, each rewritten stretch is wrapped in protection
// marks as it is written and its source text added to `originals`, in place of
// listing the edits.
PassOutput wikilink_pass(std::string_view text, const MdToHtmlOptions& opts,
                         std::vector<std::string>* originals) {
  PassOutput result;
  std::string& out = result.text;
  // Links are longer than the wikilinks they replace; room for that saves regrowing a
  // long text.
  out.reserve(text.size() + text.size() / 4);
  const size_t n = text.size();
  NextFinder next_close(text, "]]");
  NextFinder next_newline(text, "\n");
  size_t i = 0;
  while (i < n) {
    if (text[i] != '[') {
      i = copy_up_to_bracket(text, i, out);
      continue;
    }
    if (i + 4 <= n && text[i + 1] == '[') {
      const size_t close = next_close.at_or_after(i + 2);
      const size_t nl = next_newline.at_or_after(i + 2);
      if (close != std::string_view::npos && close < nl) {
        const std::string_view inner = text.substr(i + 2, close - i - 2);
        const size_t bar = inner.find('|');
        const std::string_view target = trim_white_space(inner.substr(0, bar));
        const std::string_view label =
            bar == std::string_view::npos ? target : trim_white_space(inner.substr(bar + 1));
        const size_t out_begin = out.size();
        if (originals != nullptr) append_open(out, originals->size());
        const std::string* url = nullptr;
        if (opts.wikilink_mode == WikilinkMode::kLinkIfResolved) {
          auto it = opts.resolver().find(std::string(target));
          if (it != opts.resolver().end()) url = &it->second;
        }
        if (opts.wikilink_mode == WikilinkMode::kPlain) {
          append_escaped_label(out, label);
        } else {
          out.push_back('[');
          append_escaped_label(out, label);
          if (url != nullptr) {
            out += "](";
            out += *url;
          } else {
            out += "](#wikilink-";
            out += wikilink_anchor_slug(target);
          }
          out.push_back(')');
        }
        if (originals != nullptr) {
          append_mark(out, kCloseMark);
          originals->emplace_back(text.substr(i, close + 2 - i));
        } else {
          result.edits.push_back({i, close + 2, out_begin, out.size()});
        }
        i = close + 2;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  return result;
}

}  // namespace

PassOutput wikilinks_to_markdown(std::string_view text, const MdToHtmlOptions& opts) {
  return wikilink_pass(text, opts, nullptr);
}

std::string wikilink_anchor_slug(std::string_view target) {
  return slugify(target, /*keep_non_ascii=*/false);
}

RewrittenMarkdown rewrite_wikilinks(std::string_view md, const MdToHtmlOptions& opts) {
  RewrittenMarkdown result;
  const bool editor_links =
      md.find(kFormA) != std::string_view::npos || md.find(kFormB) != std::string_view::npos;
  // Neither pass can change a text without a "[[" or an editor link.
  if (!editor_links && md.find("[[") == std::string_view::npos) {
    result.text = std::string(md);
    return result;
  }
  if (!editor_links) {
    // Only the second pass has work; it marks what it rewrites as it goes, unless the
    // text already carries noncharacters (see below).
    PassOutput only =
        wikilink_pass(md, opts, has_protection_marks(md) ? nullptr : &result.originals);
    result.text = std::move(only.text);
    return result;
  }
  PassOutput first = editor_links_to_wikilinks(md);
  PassOutput second = wikilinks_to_markdown(first.text, opts);
  if ((first.edits.empty() && second.edits.empty()) || has_protection_marks(md)) {
    // A text that already carries noncharacters cannot be marked safely; it renders
    // without the protection of code.
    result.text = std::move(second.text);
    return result;
  }
  const std::vector<Span> spans = merged_spans(first.edits, second.edits);
  EditMapper to_source(first.edits, /*forward=*/false);
  EditMapper to_output(second.edits, /*forward=*/true);
  const std::string& rendered = second.text;
  std::string& out = result.text;
  out.reserve(rendered.size() + spans.size() * 12);
  size_t copied = 0;
  for (const Span& span : spans) {
    const size_t src_begin = to_source.map(span.begin);
    const size_t src_end = to_source.map(span.end);
    const size_t out_begin = to_output.map(span.begin);
    const size_t out_end = to_output.map(span.end);
    out.append(rendered, copied, out_begin - copied);
    append_open(out, result.originals.size());
    out.append(rendered, out_begin, out_end - out_begin);
    append_mark(out, kCloseMark);
    copied = out_end;
    result.originals.emplace_back(md.substr(src_begin, src_end - src_begin));
  }
  out.append(rendered, copied);
  return result;
}

bool has_protection_marks(std::string_view text) {
  for (size_t pos = text.find(kMarkLead0); pos != std::string_view::npos;
       pos = text.find(kMarkLead0, pos + 1)) {
    if (mark_at(text, pos) != 0) return true;
  }
  return false;
}

void strip_protection_marks(std::string& text) { restore_protected_text(text, {}); }

void restore_protected_text(std::string& text, const std::vector<std::string>& originals) {
  if (!has_protection_marks(text)) return;
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char mark = mark_at(text, i);
    if (mark == 0) {
      out.push_back(text[i]);
      ++i;
      continue;
    }
    i += 3;
    if (mark != kOpenMark) continue;
    size_t index = 0;
    for (unsigned char d = mark_at(text, i); d >= kDigitMark && d <= kDigitMark + 9;
         d = mark_at(text, i)) {
      index = index * 10 + (d - kDigitMark);
      i += 3;
    }
    // The whole stretch lies here when its closing mark follows before any other
    // mark; then the original replaces it. Otherwise only the marks go.
    size_t j = i;
    while (j < text.size() && mark_at(text, j) == 0) ++j;
    if (j < text.size() && mark_at(text, j) == kCloseMark && index < originals.size()) {
      out += originals[index];
      i = j + 3;
    }
  }
  text = std::move(out);
}

}  // namespace quillory::markdown

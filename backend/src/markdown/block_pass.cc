#include "markdown/block_pass.h"

#include <array>

namespace quillory::markdown {

namespace {

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool is_blank(std::string_view line) { return trim_right(line).empty(); }

// Up to three spaces of indentation, as block openers allow.
std::string_view skip_indent(std::string_view line) {
  size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  return line.substr(i);
}

size_t run_length(std::string_view s, char c) {
  size_t n = 0;
  while (n < s.size() && s[n] == c) ++n;
  return n;
}

struct Fence {
  char marker = 0;  // 0: not inside a fenced code block
  size_t length = 0;
};

// Updates `fence` for `line`; answers true when the line belongs to a code block
// (its fences included).
bool track_fence(std::string_view line, Fence& fence) {
  const std::string_view rest = skip_indent(line);
  if (fence.marker != 0) {
    const size_t n = run_length(rest, fence.marker);
    if (n >= fence.length && is_blank(rest.substr(n))) fence.marker = 0;
    return true;
  }
  for (char marker : {'`', '~'}) {
    const size_t n = run_length(rest, marker);
    if (n < 3) continue;
    if (marker == '`' && rest.substr(n).find('`') != std::string_view::npos) return false;
    fence = {marker, n};
    return true;
  }
  return false;
}

// Cells of a table row: unescaped pipes split them, outer pipes do not count.
size_t count_cells(std::string_view line) {
  const std::string_view row = trim_right(skip_indent(line));
  size_t pipes = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\\') {
      ++i;
    } else if (row[i] == '|') {
      ++pipes;
    }
  }
  size_t cells = pipes + 1;
  if (!row.empty() && row.front() == '|') --cells;
  if (row.size() > 1 && row.back() == '|' && row[row.size() - 2] != '\\') --cells;
  return cells == 0 ? 1 : cells;
}

bool is_delimiter_row(std::string_view line) {
  const std::string_view row = trim_right(skip_indent(line));
  if (row.find('-') == std::string_view::npos) return false;
  return row.find_first_not_of("|:- \t") == std::string_view::npos;
}

// A ">>>" fence line: its number of ">", else 0.
size_t quote_fence(std::string_view line) {
  const std::string_view rest = skip_indent(line);
  const size_t n = run_length(rest, '>');
  return (n >= 3 && is_blank(rest.substr(n))) ? n : 0;
}

// The characters the bracket guard stops at: one look-up per character of every line.
constexpr std::array<bool, 256> kBracketStops = [] {
  std::array<bool, 256> stops{};
  stops['['] = stops[']'] = stops['\\'] = true;
  return stops;
}();

class BlockPreparer {
 public:
  BlockPreparer(bool quotes, bool tables) : quotes_(quotes), tables_(tables) {}

  void line(std::string_view line, std::string& out) {
    if (fence_.marker == 0 && quotes_) {
      const size_t n = quote_fence(line);
      if (n > 0 && (quote_length_ == 0 || n >= quote_length_)) {
        const bool opening = quote_length_ == 0;
        quote_length_ = opening ? n : 0;
        reset_paragraph();
        // An empty quoted line keeps a quote with no content from vanishing.
        if (opening) out += ">\n";
        return;
      }
    }
    const std::string_view prefix = quote_length_ > 0 ? "> " : "";
    if (track_fence(line, fence_)) {
      reset_paragraph();
      emit(out, prefix, line);
      return;
    }
    if (is_blank(line)) {
      reset_paragraph();
      emit(out, prefix, line);
      return;
    }
    if (tables_) table_row(line, out, prefix);
    out += prefix;
    guard_brackets(line, out);
    out.push_back('\n');
    previous_had_pipe_ = line.find('|') != std::string_view::npos;
  }

 private:
  static void emit(std::string& out, std::string_view prefix, std::string_view line) {
    out += prefix;
    out += line;
    out.push_back('\n');
  }

  void reset_paragraph() {
    open_brackets_ = 0;
    table_columns_ = 0;
    previous_had_pipe_ = false;
  }

  void table_row(std::string_view line, std::string& out, std::string_view prefix) {
    if (table_columns_ > 0) {
      const size_t cells = count_cells(line);
      if (cells < table_columns_) filled_cells_ += table_columns_ - cells;
      if (filled_cells_ > kMaxFilledTableCells) {
        // A blank line ends the table; the rest reads as a paragraph.
        out += prefix;
        out.push_back('\n');
        table_columns_ = 0;
        open_brackets_ = 0;
      }
      return;
    }
    if (previous_had_pipe_ && is_delimiter_row(line)) {
      table_columns_ = count_cells(line);
      filled_cells_ = 0;
    }
  }

  void guard_brackets(std::string_view line, std::string& out) {
    size_t i = 0;
    while (true) {
      size_t j = i;
      while (j < line.size() && !kBracketStops[static_cast<unsigned char>(line[j])]) ++j;
      if (j == line.size()) {
        out += line.substr(i);
        return;
      }
      out += line.substr(i, j - i);
      const char c = line[j];
      i = j + 1;
      if (c == '\\') {
        out.push_back(c);
        if (i < line.size()) out.push_back(line[i++]);
        continue;
      }
      if (c == '[') {
        if (open_brackets_ >= kMaxOpenBrackets) {
          out += "\\[";
          continue;
        }
        ++open_brackets_;
      } else if (open_brackets_ > 0) {
        --open_brackets_;
      }
      out.push_back(c);
    }
  }

  const bool quotes_;
  const bool tables_;
  Fence fence_;
  size_t quote_length_ = 0;  // ">" count of the open ">>>" quote; 0: none
  size_t open_brackets_ = 0;
  size_t table_columns_ = 0;  // 0: no table open
  size_t filled_cells_ = 0;
  bool previous_had_pipe_ = false;
};

// Whether an HTML block of the kinds that end only at their own closing text (and so
// may hold blank lines) could open on this line.
bool may_open_long_html_block(std::string_view line) {
  const std::string_view rest = skip_indent(line);
  if (rest.size() < 2 || rest[0] != '<') return false;
  if (rest[1] == '!' || rest[1] == '?') return true;
  for (std::string_view tag : {"script", "pre", "style", "textarea"}) {
    if (rest.size() < tag.size() + 1) continue;
    bool same = true;
    for (size_t i = 0; i < tag.size() && same; ++i) {
      same = (rest[i + 1] | 0x20) == tag[i];
    }
    if (same) return true;
  }
  return false;
}

bool is_fence_line(std::string_view line) {
  const std::string_view rest = skip_indent(line);
  return run_length(rest, '`') >= 3 || run_length(rest, '~') >= 3;
}

bool opens_at_margin(std::string_view line) {
  if (line.empty()) return false;
  const char c = line[0];
  return c == '#' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::vector<size_t> independent_block_starts(std::string_view prepared, size_t min_gap) {
  std::vector<size_t> cuts;
  if (prepared.find("]:") != std::string_view::npos ||
      prepared.find("[^") != std::string_view::npos) {
    return cuts;
  }
  // A carriage return alone ends a line for the parser, not for this walk.
  for (size_t cr = prepared.find('\r'); cr != std::string_view::npos;
       cr = prepared.find('\r', cr + 1)) {
    if (cr + 1 == prepared.size() || prepared[cr + 1] != '\n') return cuts;
  }
  Fence fence;
  bool after_blank = false;
  // From a line opening with "<" to the next blank line the text may be an HTML block,
  // where a fence is no fence, or a paragraph, which a fence interrupts.
  bool maybe_html = false;
  size_t last_cut = 0;
  for (size_t pos = 0; pos < prepared.size();) {
    size_t end = prepared.find('\n', pos);
    if (end == std::string_view::npos) end = prepared.size();
    const std::string_view line = prepared.substr(pos, end - pos);
    if (may_open_long_html_block(line)) return {};
    if (is_fence_line(line) && (maybe_html || (line[0] != '`' && line[0] != '~'))) return {};
    // Only fences at the margin are tracked; one set in has ended the walk above.
    const bool in_code = track_fence(line, fence);
    if (!in_code && skip_indent(line).starts_with('<')) maybe_html = true;
    if (is_blank(line)) maybe_html = false;
    if (!in_code && after_blank && opens_at_margin(line) && pos - last_cut >= min_gap) {
      cuts.push_back(pos);
      last_cut = pos;
    }
    after_blank = !in_code && is_blank(line);
    pos = end + 1;
  }
  return cuts;
}

std::string_view without_front_matter(std::string_view md) {
  auto first_line_end = md.find('\n');
  if (first_line_end == std::string_view::npos ||
      trim_right(md.substr(0, first_line_end)) != "---") {
    return md;
  }
  size_t pos = first_line_end + 1;
  while (pos < md.size()) {
    size_t end = md.find('\n', pos);
    const size_t next = end == std::string_view::npos ? md.size() : end + 1;
    if (end == std::string_view::npos) end = md.size();
    if (trim_right(md.substr(pos, end - pos)) == "---") return md.substr(next);
    pos = next;
  }
  return md;
}

std::string prepare_blocks(std::string_view md, bool quotes, bool tables) {
  std::string out;
  out.reserve(md.size() + md.size() / 16);
  BlockPreparer preparer(quotes, tables);
  size_t pos = 0;
  while (pos < md.size()) {
    size_t end = md.find('\n', pos);
    if (end == std::string_view::npos) end = md.size();
    preparer.line(md.substr(pos, end - pos), out);
    pos = end + 1;
  }
  return out;
}

}  // namespace quillory::markdown

#include "markdown/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "markdown/block_pass.h"
#include "markdown/highlight.h"
#include "markdown/parse_arena.h"
#include "markdown/text_util.h"
#include "markdown/wikilinks.h"
#include "platform/parallel.h"

namespace quillory::markdown {

namespace {

// A node for a tree of ours: every tree comes from a parse in a ParseArena, and the
// parser links only nodes of one memory.
cmark_node* new_node(cmark_node_type type) {
  return cmark_node_new_with_mem(type, ParseArena::allocator());
}

// ^text^ as <sup>text</sup>, read with the inline parser's delimiter rules.
cmark_node* match_superscript(cmark_syntax_extension*, cmark_parser*, cmark_node*,
                              unsigned char character, cmark_inline_parser* inline_parser) {
  if (character != '^') return nullptr;
  // "[^" opens a footnote reference, which the parser recognises only when the "^"
  // starts the text after the bracket.
  const int offset = cmark_inline_parser_get_offset(inline_parser);
  if (offset > 0 && cmark_inline_parser_peek_at(inline_parser, offset - 1) == '[') return nullptr;
  int left_flanking = 0;
  int right_flanking = 0;
  int punct_before = 0;
  int punct_after = 0;
  const int delims = cmark_inline_parser_scan_delimiters(
      inline_parser, 64, '^', &left_flanking, &right_flanking, &punct_before, &punct_after);
  const std::string literal(static_cast<size_t>(delims), '^');
  cmark_node* text = new_node(CMARK_NODE_TEXT);
  cmark_node_set_literal(text, literal.c_str());
  if (delims == 1 && (left_flanking || right_flanking)) {
    cmark_inline_parser_push_delimiter(inline_parser, '^', left_flanking, right_flanking, text);
  }
  return text;
}

delimiter* insert_superscript(cmark_syntax_extension*, cmark_parser*,
                              cmark_inline_parser* inline_parser, delimiter* opener,
                              delimiter* closer) {
  delimiter* const after = closer->next;
  cmark_node* sup = new_node(CMARK_NODE_CUSTOM_INLINE);
  cmark_node_set_on_enter(sup, "<sup>");
  cmark_node_set_on_exit(sup, "</sup>");
  cmark_node_insert_before(opener->inl_text, sup);
  for (cmark_node* node = cmark_node_next(opener->inl_text); node != closer->inl_text;) {
    cmark_node* next = cmark_node_next(node);
    cmark_node_append_child(sup, node);
    node = next;
  }
  cmark_node_free(opener->inl_text);
  cmark_node_free(closer->inl_text);
  for (delimiter* d = closer; d != nullptr && d != opener;) {
    delimiter* previous = d->previous;
    cmark_inline_parser_remove_delimiter(inline_parser, d);
    d = previous;
  }
  cmark_inline_parser_remove_delimiter(inline_parser, opener);
  return after;
}

cmark_syntax_extension* superscript_extension() {
  static cmark_syntax_extension* const ext = [] {
    cmark_syntax_extension* e = cmark_syntax_extension_new("superscript");
    cmark_syntax_extension_set_match_inline_func(e, match_superscript);
    cmark_syntax_extension_set_inline_from_delim_func(e, insert_superscript);
    cmark_llist* chars = cmark_llist_append(cmark_get_default_mem_allocator(), nullptr,
                                            reinterpret_cast<void*>(static_cast<uintptr_t>('^')));
    cmark_syntax_extension_set_special_inline_chars(e, chars);
    return e;
  }();
  return ext;
}

// The extensions every GitHub-flavoured parser attaches.
const std::vector<cmark_syntax_extension*>& gfm_extensions() {
  static const std::vector<cmark_syntax_extension*> extensions = [] {
    cmark_gfm_core_extensions_ensure_registered();
    std::vector<cmark_syntax_extension*> found;
    for (const char* name : {"table", "strikethrough", "autolink", "tagfilter", "tasklist"}) {
      if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) found.push_back(ext);
    }
    found.push_back(superscript_extension());
    return found;
  }();
  return extensions;
}

// cmark-gfm keeps one process-wide table of the characters at which inline parsing
// stops to ask the extensions; every parse sets its extensions' characters when its
// inline phase starts and clears them when it ends, whatever other parses are doing.
// Two parses finishing at once (two conversions, or the pieces of one long note) lose
// "~", "^" or the autolink characters halfway, so the inline phase runs one parse at
// a time; reading blocks, rewriting and rendering still run side by side.
cmark_node* finish_parse(cmark_parser* parser) {
  static std::mutex inline_phase;
  std::lock_guard lock(inline_phase);
  return cmark_parser_finish(parser);
}

cmark_parser* new_parser(int options, bool gfm) {
  cmark_parser* parser = cmark_parser_new_with_mem(options, ParseArena::allocator());
  if (!gfm) return parser;
  for (cmark_syntax_extension* ext : gfm_extensions()) {
    cmark_parser_attach_syntax_extension(parser, ext);
  }
  return parser;
}

std::string literal_of(cmark_node* node) {
  const char* s = cmark_node_get_literal(node);
  return s == nullptr ? std::string() : std::string(s);
}

void append_plain_text(cmark_node* node, std::string& out) {
  for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
       child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        out += literal_of(child);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        out.push_back(' ');
        break;
      default:
        append_plain_text(child, out);
    }
  }
}

// GitHub's rule for heading ids; letters of other scripts stay.
std::string heading_slug(cmark_node* heading) {
  std::string text;
  append_plain_text(heading, text);
  return slugify(text, /*keep_non_ascii=*/true);
}

// Each slug, in text order, made unique with "-1", "-2", ... as GitHub does.
void make_unique(std::vector<std::string>& slugs) {
  std::unordered_set<std::string> used;
  for (std::string& slug : slugs) {
    std::string id = slug;
    for (size_t n = 1; used.contains(id); ++n) id = slug + "-" + std::to_string(n);
    used.insert(id);
    slug = std::move(id);
  }
}

void add_heading_anchor(cmark_node* heading, std::string_view id) {
  std::string anchor = "<a href=\"#";
  anchor += kHeadingIdPrefix;
  anchor += id;
  anchor += "\" aria-hidden=\"true\" class=\"anchor\" id=\"";
  anchor += kHeadingIdPrefix;
  anchor += id;
  anchor += "\"></a>";
  cmark_node* a = new_node(CMARK_NODE_HTML_INLINE);
  cmark_node_set_literal(a, anchor.c_str());
  cmark_node_prepend_child(heading, a);
}

void highlight_code_blocks(const std::vector<cmark_node*>& blocks) {
  for (cmark_node* block : blocks) {
    const char* info = cmark_node_get_fence_info(block);
    std::string_view word = info == nullptr ? std::string_view() : std::string_view(info);
    word = trim_white_space(word);
    word = word.substr(0, word.find_first_of(" \t"));
    const std::string html = highlight_code_block(word, literal_of(block));
    cmark_node* raw = new_node(CMARK_NODE_HTML_BLOCK);
    cmark_node_set_literal(raw, html.c_str());
    cmark_node_insert_before(block, raw);
    cmark_node_free(block);
  }
}

bool starts_details(cmark_node* node) {
  if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_TEXT) return false;
  const char* s = cmark_node_get_literal(node);
  return s != nullptr && s[0] == ':' && (s[1] == ' ' || s[1] == '\t');
}

cmark_node* custom_node(cmark_node_type type, const char* enter, const char* exit) {
  cmark_node* node = new_node(type);
  cmark_node_set_on_enter(node, enter);
  cmark_node_set_on_exit(node, exit);
  return node;
}

// A paragraph whose first line is a term and whose later lines begin with ": "
// becomes a description list: <dl>, one <dt> per run of term lines, one <dd> per
// ": " line (lines without ": " after a <dd> continue it unless a ": " line follows).
// The paragraph then leaves the tree but must outlive the rendering: the texts moved
// out of it still point into its content (the arena keeps it).
void make_description_list(cmark_node* paragraph) {
  std::vector<std::vector<cmark_node*>> lines(1);
  std::vector<cmark_node*> breaks;
  for (cmark_node* n = cmark_node_first_child(paragraph); n != nullptr; n = cmark_node_next(n)) {
    if (cmark_node_get_type(n) == CMARK_NODE_SOFTBREAK) {
      breaks.push_back(n);
      lines.emplace_back();
    } else {
      lines.back().push_back(n);
    }
  }
  if (lines.size() < 2 || lines[0].empty() || starts_details(lines[0][0])) return;
  std::vector<bool> is_details(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    is_details[i] = !lines[i].empty() && starts_details(lines[i][0]);
  }
  if (std::find(is_details.begin(), is_details.end(), true) == is_details.end()) return;
  // A line without ": " is a term when a ": " line follows its run of such lines.
  std::vector<bool> is_term(lines.size(), false);
  bool details_follow = false;
  for (size_t i = lines.size(); i-- > 0;) {
    if (is_details[i]) {
      details_follow = true;
    } else {
      is_term[i] = details_follow;
      if (i > 0 && is_details[i - 1]) details_follow = false;
    }
  }
  cmark_node* dl = custom_node(CMARK_NODE_CUSTOM_BLOCK, "<dl>", "</dl>");
  cmark_node_insert_before(paragraph, dl);
  cmark_node* current = nullptr;  // the <dt> or <dd> being filled
  for (size_t i = 0; i < lines.size(); ++i) {
    const bool new_item = is_details[i] || (is_term[i] && (i == 0 || !is_term[i - 1]));
    if (new_item) {
      cmark_node* wrapper = custom_node(CMARK_NODE_CUSTOM_BLOCK, "", "");
      current = is_details[i] ? custom_node(CMARK_NODE_CUSTOM_INLINE, "<dd>", "</dd>")
                              : custom_node(CMARK_NODE_CUSTOM_INLINE, "<dt>", "</dt>");
      cmark_node_append_child(wrapper, current);
      cmark_node_append_child(dl, wrapper);
      if (is_details[i]) {
        const std::string literal = literal_of(lines[i][0]);
        const size_t text_start = literal.find_first_not_of(" \t", 1);
        const std::string rest = text_start == std::string::npos ? "" : literal.substr(text_start);
        cmark_node_set_literal(lines[i][0], rest.c_str());
      }
    } else if (i > 0) {
      cmark_node_append_child(current, breaks[i - 1]);
    }
    for (cmark_node* n : lines[i]) cmark_node_append_child(current, n);
  }
  cmark_node_unlink(paragraph);
}

struct Collected {
  std::vector<cmark_node*> headings;
  std::vector<cmark_node*> code_blocks;
  std::vector<cmark_node*> description_lists;  // paragraphs with a ": " line
};

bool marked(const char* s) { return s != nullptr && has_protection_marks(s); }

// One walk over the tree: puts original text back into code, removes protection
// marks elsewhere, and collects the nodes that are rewritten after the walk. Texts
// are copied only where they carry marks: on a long note nearly none do.
Collected walk(cmark_node* doc, const RewrittenMarkdown& rewritten, bool gfm) {
  Collected found;
  const bool any_marks = !rewritten.originals.empty();
  cmark_iter* iter = cmark_iter_new(doc);
  for (cmark_event_type ev = cmark_iter_next(iter); ev != CMARK_EVENT_DONE;
       ev = cmark_iter_next(iter)) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(iter);
    const cmark_node_type type = cmark_node_get_type(node);
    if (any_marks) {
      switch (type) {
        case CMARK_NODE_CODE:
        case CMARK_NODE_CODE_BLOCK: {
          if (marked(cmark_node_get_literal(node))) {
            std::string text = literal_of(node);
            restore_protected_text(text, rewritten.originals);
            cmark_node_set_literal(node, text.c_str());
          }
          if (type == CMARK_NODE_CODE_BLOCK && marked(cmark_node_get_fence_info(node))) {
            std::string fence = cmark_node_get_fence_info(node);
            restore_protected_text(fence, rewritten.originals);
            cmark_node_set_fence_info(node, fence.c_str());
          }
          break;
        }
        case CMARK_NODE_TEXT:
        case CMARK_NODE_HTML_INLINE:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_FOOTNOTE_REFERENCE: {
          if (marked(cmark_node_get_literal(node))) {
            std::string text = cmark_node_get_literal(node);
            strip_protection_marks(text);
            cmark_node_set_literal(node, text.c_str());
          }
          break;
        }
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
          if (marked(cmark_node_get_url(node)) || marked(cmark_node_get_title(node))) {
            std::string url = cmark_node_get_url(node) ? cmark_node_get_url(node) : "";
            std::string title = cmark_node_get_title(node) ? cmark_node_get_title(node) : "";
            strip_protection_marks(url);
            strip_protection_marks(title);
            cmark_node_set_url(node, url.c_str());
            cmark_node_set_title(node, title.c_str());
          }
          break;
        }
        default:
          break;
      }
    }
    if (type == CMARK_NODE_CODE_BLOCK) found.code_blocks.push_back(node);
    if (gfm && type == CMARK_NODE_HEADING) found.headings.push_back(node);
    // Checked on the text after its marks are gone, as the list is built from it.
    // The text is read last: reading it copies it out of its paragraph.
    if (gfm && type == CMARK_NODE_TEXT && cmark_node_previous(node) != nullptr &&
        cmark_node_get_type(cmark_node_previous(node)) == CMARK_NODE_SOFTBREAK &&
        starts_details(node)) {
      cmark_node* parent = cmark_node_parent(node);
      if (cmark_node_get_type(parent) == CMARK_NODE_PARAGRAPH &&
          (found.description_lists.empty() || found.description_lists.back() != parent)) {
        found.description_lists.push_back(parent);
      }
    }
  }
  cmark_iter_free(iter);
  return found;
}

// One stretch of the text, parsed and rewritten on its own.
struct Piece {
  // The parser, the tree and the nodes taken out of it live in the arena and go with
  // it: freeing them one by one would walk the whole tree to release nothing the
  // arena does not release anyway.
  ParseArena::Lease arena = ParseArena::lease();
  cmark_parser* parser = nullptr;
  cmark_node* doc = nullptr;
  std::vector<cmark_node*> headings;
  std::vector<std::string> heading_ids;  // their slugs, then their unique ids
  std::string html;
};

void parse_piece(Piece& piece, std::string_view text, const RewrittenMarkdown& rewritten,
                 int options, bool gfm) {
  ParseArena::Use use(*piece.arena);
  piece.parser = new_parser(options, gfm);
  cmark_parser_feed(piece.parser, text.data(), text.size());
  piece.doc = finish_parse(piece.parser);
  Collected found = walk(piece.doc, rewritten, gfm);
  for (cmark_node* paragraph : found.description_lists) make_description_list(paragraph);
  highlight_code_blocks(found.code_blocks);
  piece.headings = std::move(found.headings);
  for (cmark_node* heading : piece.headings) piece.heading_ids.push_back(heading_slug(heading));
}

void render_piece(Piece& piece, int options) {
  {
    ParseArena::Use use(*piece.arena);
    for (size_t i = 0; i < piece.headings.size(); ++i) {
      add_heading_anchor(piece.headings[i], piece.heading_ids[i]);
    }
    cmark_mem* heap = cmark_get_default_mem_allocator();
    char* html = cmark_render_html_with_mem(piece.doc, options,
                                            cmark_parser_get_syntax_extensions(piece.parser), heap);
    piece.html = html;
    heap->free(html);
  }
  piece.arena.reset();
}

// Texts of a megabyte and more are cut into pieces for a few threads at once.
constexpr size_t kMinPieceBytes = 256 * 1024;

}  // namespace

namespace internal {

std::string markdown_to_html_in_pieces(std::string_view md, const MdToHtmlOptions& opts,
                                       size_t piece_bytes, size_t threads) {
  const std::string_view body = opts.strip_frontmatter ? without_front_matter(md) : md;
  RewrittenMarkdown rewritten = rewrite_wikilinks(body, opts);
  const std::string prepared = prepare_blocks(rewritten.text, opts.gfm, opts.gfm);
  // Only the originals of the marked stretches are needed from here on.
  rewritten.text.clear();
  rewritten.text.shrink_to_fit();
  // Without "[^" there is no footnote to find, and the parser's footnote passes over
  // the whole tree can be left out.
  const bool footnotes = opts.gfm && prepared.find("[^") != std::string::npos;
  const int options = CMARK_OPT_UNSAFE | (footnotes ? CMARK_OPT_FOOTNOTES : 0);

  std::vector<size_t> starts = {0};
  if (piece_bytes != SIZE_MAX) {
    for (size_t cut : independent_block_starts(prepared, piece_bytes)) starts.push_back(cut);
  }
  starts.push_back(prepared.size());
  std::vector<Piece> pieces(starts.size() - 1);
  const std::string_view text = prepared;
  platform::parallel_for(pieces.size(), threads, [&](size_t i) {
    parse_piece(pieces[i], text.substr(starts[i], starts[i + 1] - starts[i]), rewritten, options,
                opts.gfm);
  });
  // Heading ids are unique across the whole text, given in text order.
  std::vector<std::string> ids;
  for (Piece& piece : pieces) {
    for (std::string& slug : piece.heading_ids) ids.push_back(std::move(slug));
  }
  make_unique(ids);
  size_t next_id = 0;
  for (Piece& piece : pieces) {
    for (std::string& id : piece.heading_ids) id = std::move(ids[next_id++]);
  }
  platform::parallel_for(pieces.size(), threads,
                         [&](size_t i) { render_piece(pieces[i], options); });
  if (pieces.size() == 1) return std::move(pieces[0].html);
  size_t size = 0;
  for (const Piece& piece : pieces) size += piece.html.size();
  std::string out;
  out.reserve(size);
  for (const Piece& piece : pieces) out += piece.html;
  return out;
}

}  // namespace internal

std::string markdown_to_html(std::string_view md, const MdToHtmlOptions& opts) {
  // Asked once: the answer comes from reading system files, which would cost a short
  // note a good part of its conversion every time.
  static const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const size_t piece_bytes = md.size() < 4 * kMinPieceBytes || threads == 1
                                 ? SIZE_MAX
                                 : std::max(kMinPieceBytes, md.size() / (threads * 2));
  return internal::markdown_to_html_in_pieces(md, opts, piece_bytes, threads);
}

}  // namespace quillory::markdown

// A long note is converted in pieces on several threads; the pieces must give the
// very bytes the whole text gives. Documents are drawn line by line from the block
// kinds whose state can run across a blank line (lists, fences, quotes, every kind of
// HTML block, tables, references, footnotes, front matter, repeated headings), set in
// containers and ended by every kind of line ending, and converted with a cut at
// every place allowed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "markdown/block_pass.h"
#include "markdown/markdown.h"

namespace quillory::markdown {
namespace {

const std::vector<std::string> kPrefixes = {
    "",     "",   "",    "",  "",    "",     "> ",   "- ", "  ",   "   ",
    "    ", "\t", "1. ", ">", " > ", "- > ", "> - ", "* ", "10) ", "  - ",
};

const std::vector<std::string> kBodies = {
    "# Title",
    "## Title",
    "Title again",
    "===",
    "---",
    "***",
    "plain words with *emphasis*, **strong**, `code [[Note]]` and ^up^",
    "a [[Note|label]] and [[Other]] and [link](https://example.com/x) and www.example.com",
    "~~gone~~ and ~*.b* and mail@example.com and &amp; &#35; \\*kept\\*",
    "*emphasis that runs",
    "on to the next line*",
    "Term",
    ": details of the term",
    "- item",
    "1. numbered",
    "  continued in the item",
    "    indented code",
    "> quoted",
    ">>>",
    "```",
    "````",
    "```rust",
    "``` a`b",
    "~~~",
    "~~~~ info ~~~",
    "fn main() {}",
    "a | b",
    "--|--",
    "| c | d |",
    "|---|:-:|",
    "<div>",
    "</div>",
    "<custom-tag>",
    "<span>inline</span> html",
    "closed -->",
    "]]>",
    "</pre>",
    "</script>",
    "- [ ] task",
    "- [x] done",
    "![img](a.png) and ![[pic.png]]",
    "letters after the rest",
    "#hashtag line",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    std::string("nul \0 byte", 10),
    "",
    "",
    "",
    "",
};

// HTML blocks that run past blank lines to their own closing text; any of them at the
// margin stops the cutting, within a container they end with it.
const std::vector<std::string> kLongHtml = {
    "<!-- a comment -->", "<!-- open",      "<?php echo 1; ?>",
    "<!DOCTYPE html>",    "<![CDATA[ data", "<pre>",
    "<script>",           "<STYLE>",        "<textarea>",
};

// Texts that tie blocks across blank lines: any of them stops the cutting.
const std::vector<std::string> kTying = {
    "[ref]: https://example.com",
    "see [ref]",
    "a note[^1]",
    "[^1]: the note",
};

// Each document takes its lines from a few of the bodies and prefixes above, so that
// many hold nothing that stops the cutting and each still mixes several block kinds.
std::string document(std::mt19937& rng, bool tying) {
  std::vector<std::string> bodies;
  std::vector<std::string> prefixes = {""};
  for (size_t k = 4 + rng() % 8; k > 0; --k) bodies.push_back(kBodies[rng() % kBodies.size()]);
  if (rng() % 4 == 0) bodies.push_back(kLongHtml[rng() % kLongHtml.size()]);
  for (size_t k = rng() % 4; k > 0; --k) prefixes.push_back(kPrefixes[rng() % kPrefixes.size()]);
  bodies.push_back("");
  // Line feeds, carriage returns and line feeds, or now and then a lone carriage return.
  const unsigned endings = rng() % 8;
  std::string md;
  if (rng() % 8 == 0) md += "---\ntitle: x\n---\n";
  const int lines = 10 + static_cast<int>(rng() % 60);
  for (int i = 0; i < lines; ++i) {
    if (tying && rng() % 10 == 0) {
      md += kTying[rng() % kTying.size()];
    } else {
      // Most lines stand at the margin, so that there are places to cut.
      if (rng() % 3 == 0) md += prefixes[rng() % prefixes.size()];
      md += bodies[rng() % bodies.size()];
    }
    md += endings == 0 ? "\r\n" : endings == 1 && rng() % 4 == 0 ? "\r" : "\n";
  }
  return md;
}

MdToHtmlOptions gfm_options() {
  MdToHtmlOptions opts;
  opts.wikilink_mode = WikilinkMode::kPlain;
  return opts;
}

// `threads` 1 for the many short documents, where the cutting is what is tested and
// a thread per piece would only slow the test down; the long notes run on all.
void expect_pieces_give_the_whole(const std::string& md, const std::string& what, size_t threads) {
  for (const MdToHtmlOptions& opts : {gfm_options(), MdToHtmlOptions::when_absent()}) {
    const std::string whole = internal::markdown_to_html_in_pieces(md, opts, SIZE_MAX, 1);
    const std::string pieces = internal::markdown_to_html_in_pieces(md, opts, 1, threads);
    if (pieces == whole) continue;
    size_t at = 0;
    while (at < whole.size() && at < pieces.size() && whole[at] == pieces[at]) ++at;
    ADD_FAILURE() << what << " (gfm " << opts.gfm << ") differs at byte " << at
                  << "\nwhole:  " << whole.substr(at > 80 ? at - 80 : 0, 200)
                  << "\npieces: " << pieces.substr(at > 80 ? at - 80 : 0, 200) << "\ntext:\n"
                  << md.substr(0, 4000);
    return;
  }
}

TEST(MarkdownPieces, GiveTheBytesOfTheWholeText) {
  std::mt19937 rng(7);
  size_t cut_documents = 0;
  for (int n = 0; n < 3000; ++n) {
    const std::string md = document(rng, /*tying=*/n % 5 == 4);
    expect_pieces_give_the_whole(md, "document " + std::to_string(n), 1);
    if (HasFailure()) return;
    if (!independent_block_starts(md, 1).empty()) ++cut_documents;
  }
  // Enough documents were in fact cut for the comparison above to mean something: a
  // sixth of them, though many hold something that stops the cutting by design.
  EXPECT_GT(cut_documents, 500u) << cut_documents;
}

TEST(MarkdownPieces, GiveTheBytesOfTheWholeTextForHostileAndLongNotes) {
  std::string wide_table = "|";
  for (int i = 0; i < 2000; ++i) wide_table += "x|";
  wide_table += "\n|";
  for (int i = 0; i < 2000; ++i) wide_table += "-|";
  wide_table += "\n";
  for (int i = 0; i < 2000; ++i) wide_table += "x\n\ny\n";
  std::string nested_quotes;
  for (int i = 0; i < 20000; ++i) nested_quotes += "> ";
  nested_quotes += "deep\n\nafter\n";
  std::string notes;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    notes += "# Note " + std::to_string(i % 7) + "\n\nText with [[Link " + n +
             "]] and **bold**.\n\n- a\n- b\n\n  more\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n> "
             "quote\n\n```js\nconst answer = " +
             n + ";\n\n```\n\nTerm\n: details\n\n";
  }
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"wide table", wide_table},
      {"nested quotes", nested_quotes},
      {"quote fence line", std::string(50000, '>') + "\n\nafter\n"},
      {"brackets", std::string(20000, '[') + "\n\nafter\n"},
      {"notes", notes},
  };
  for (const auto& [name, md] : inputs) {
    EXPECT_FALSE(independent_block_starts(md, 1).empty()) << name;
    expect_pieces_give_the_whole(md, name, 0);
  }
}

// The parser keeps process-wide state for its extensions' characters; conversions on
// several threads at once, with and without the extensions, must not disturb it.
TEST(MarkdownPieces, ConversionsOnManyThreadsAtOnce) {
  const std::string gfm_md = "~~gone~~, x^up^ and www.example.com with *a* and ~*.b*\n";
  const std::string plain_md = "~~kept~~, x^up^ and www.example.com with *a* and ~*.b*\n";
  const MdToHtmlOptions gfm;
  const MdToHtmlOptions plain = MdToHtmlOptions::when_absent();
  const std::string gfm_html = markdown_to_html(gfm_md, gfm);
  const std::string plain_html = markdown_to_html(plain_md, plain);
  ASSERT_NE(gfm_html.find("<del>gone</del>"), std::string::npos) << gfm_html;
  ASSERT_EQ(plain_html.find("<del>"), std::string::npos) << plain_html;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool with = (t + i) % 2 == 0;
        if (markdown_to_html(with ? gfm_md : plain_md, with ? gfm : plain) !=
            (with ? gfm_html : plain_html)) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MarkdownPieces, CutsOnlyBetweenClosedBlocks) {
  struct Case {
    std::string text;
    std::vector<size_t> cuts;
  };
  const std::vector<Case> cases = {
      {"a\n\nb\n\n# c\n", {3, 6}},
      {"a\r\n\r\nb\r\n", {5}},
      {"a\n\n\n  b\n\n- c\n\n1. d\n\n> e\n\n| f\n", {}},
      {"```\ncode\n\nfoo\n```\n\nbar\n", {19}},
      {"~~~~\n\nx\n~~~\n\ny\n~~~~\n\nz\n", {21}},
      {"- item\n\n  more\n\nafter\n", {16}},
      // A lone carriage return ends a line for the parser: here it opens a fence.
      {"x\r~~~\n\nfoo\n~~~\n\nbar\n", {}},
      {"a\n\nb\n\nc [x]: d\n", {}},
      {"a\n\nb\n\nc[^1]\n", {}},
      {"<!--\n\na\n-->\n", {}},
      {"<PRE>\n\na\n</pre>\n", {}},
      {"<div>\n```\n\nx\n", {}},
      {"- a\n  ```\n  x\n\nfoo\n```\ncode\n\nBar\n```\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(independent_block_starts(c.text, 1), c.cuts) << c.text;
  }
  EXPECT_EQ(independent_block_starts("a\n\nb\n\nc\n\nd\n", 5), (std::vector<size_t>{6}));
}

}  // namespace
}  // namespace quillory::markdown

#include "markdown/markdown.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "markdown/wikilinks.h"

namespace quillory::markdown {
namespace {

// A row for stages that map text to text; the input is also the failure message, so rows need no
// name.
struct PassCase {
  std::string input;
  std::string expected;
};

TEST(EditorLinks, TurnBackIntoWikilinks) {
  const std::vector<PassCase> cases = {
      {"[Note A](wikilink://Note%20A)", "[[Note A]]"},
      {"[see](wikilink://Note%20A)", "[[Note A|see]]"},
      {"[x](<wikilink://Note%20A>)", "[[Note%20A|x]]"},
      {"[x](wikilink://%FF)", "[[%FF|x]]"},
      {"[x](wikilink://a%2)", "[[a%2|x]]"},
      {"[x](wikilink://%c3%a9)", "[[\xc3\xa9|x]]"},
      {"[a](wikilink://b\n)", "[a](wikilink://b\n)"},
      {"[a](wikilink://b", "[a](wikilink://b"},
      {"[a](<wikilink://b>x)", "[a](<wikilink://b>x)"},
      {"[a] b](wikilink://c)", "[[c|a] b]]"},
      {"[a [b](wikilink://c)", "[a [[c|b]]"},
      {"[a](wikilink://)", "[[|a]]"},
      {"text [", "text ["},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editor_links_to_wikilinks(c.input).text, c.expected) << c.input;
  }
}

TEST(Wikilinks, RewriteByMode) {
  MdToHtmlOptions styled;
  MdToHtmlOptions resolved;
  resolved.wikilink_mode = WikilinkMode::kLinkIfResolved;
  // The lookup is by exact name: "Note A" finds ./note-a.html, while "note a" misses and falls
  // back to the #wikilink- anchor used by the styled mode.
  resolved.wikilink_resolver = {{"Note A", "./note-a.html"}};
  MdToHtmlOptions plain;
  plain.wikilink_mode = WikilinkMode::kPlain;
  struct Case {
    const MdToHtmlOptions* opts;
    std::string input;
    std::string expected;
  };
  // Only the first "|" separates target from label, so [[a|b|c]] shows "b|c". Brackets in a label
  // are escaped, or they would end the generated link text early. In the slug each space becomes
  // its own dash (two give "a--b"), and the non-ASCII letters and the punctuation vanish, which
  // can leave it empty. The literal is split before "code" because a hex escape would otherwise
  // swallow the "c" as another digit.
  const std::vector<Case> cases = {
      {&styled, "[[My Note|the note]]", "[the note](#wikilink-my-note)"},
      {&styled, "[[ Spaced ]]", "[Spaced](#wikilink-spaced)"},
      {&styled, "[[a|b|c]]", "[b|c](#wikilink-a)"},
      {&styled, "[[x|a [b] c]]", "[a \\[b\\] c](#wikilink-x)"},
      {&styled, "[[]]", "[](#wikilink-)"},
      {&styled, "[[a", "[[a"},
      {&styled, "[[a\nb]]", "[[a\nb]]"},
      {&styled,
       "[[a  b]] [[\xc3\x9cn\xc3\xaf"
       "code]] [[?!]]",
       "[a  b](#wikilink-a--b) [\xc3\x9cn\xc3\xaf"
       "code](#wikilink-ncode) [?!](#wikilink-)"},
      {&resolved, "[[Note A]]", "[Note A](./note-a.html)"},
      {&resolved, "[[note a]]", "[note a](#wikilink-note-a)"},
      {&resolved, "[[Other]]", "[Other](#wikilink-other)"},
      {&plain, "[[a|b]] and [[x]]", "b and x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wikilinks_to_markdown(c.input, *c.opts).text, c.expected) << c.input;
  }
}

TEST(Wikilinks, AnchorSlugTurnsEveryWhiteSpaceIntoADash) {
  // The white space here is a tab, a no-break space (U+00A0) and an ideographic space (U+3000),
  // one dash for each; underscore and hyphen survive. The literals are split so that "C" and "D"
  // are not read as digits of the hex escapes before them.
  EXPECT_EQ(wikilink_anchor_slug("A\tB\xc2\xa0"
                                 "C\xe3\x80\x80"
                                 "D_e-F"),
            "a-b-c-d_e-f");
}

// Default-constructed options have the extensions on, front matter stripped and wikilinks styled,
// unlike when_absent(), which turns the first two off.
MdToHtmlOptions gfm_options() { return MdToHtmlOptions{}; }

// One input with the fragment expected under each setting; with_gfm must also be missing from the
// plain output, so it has to be something only the extension produces.
struct RenderCase {
  std::string name;
  std::string md;
  std::string with_gfm;     // expected substring with the extension set on
  std::string without_gfm;  // expected substring in plain CommonMark
};

TEST(MarkdownToHtml, ExtensionsOnlyWithGfm) {
  // The tag filter row shows that only the opening "<" of a filtered tag is escaped; the ">" stays
  // as it is.
  const std::vector<RenderCase> cases = {
      {"table", "| a | b |\n|---|---|\n| 1 | 2 |\n", "<td>1</td>", "| a | b |"},
      {"strikethrough", "~~gone~~\n", "<del>gone</del>", "~~gone~~"},
      {"task list", "- [x] done\n", "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> done",
       "<li>[x] done</li>"},
      {"superscript", "e = mc^2^\n", "mc<sup>2</sup>", "mc^2^"},
      {"footnote", "Text[^1].\n\n[^1]: The note.\n", "<section class=\"footnotes\"",
       "[^1]: The note."},
      {"autolink", "Visit www.example.com now\n", "<a href=\"http://www.example.com\">",
       "Visit www.example.com now"},
      {"description list", "Term\n: Details here\n",
       "<dl>\n<dt>Term</dt>\n<dd>Details here</dd>\n</dl>", "Term\n: Details here"},
      {"fenced quote", ">>>\nquoted\n\nmore\n>>>\n",
       "<blockquote>\n<p>quoted</p>\n<p>more</p>\n</blockquote>", "<p>quoted</p>"},
      {"tag filter", "<script>alert(1)</script>\n", "&lt;script>alert(1)&lt;/script>",
       "<script>alert(1)</script>"},
      {"heading id", "# Hello World\n",
       "<h1><a href=\"#h-hello-world\" aria-hidden=\"true\" class=\"anchor\" "
       "id=\"h-hello-world\"></a>Hello World</h1>",
       "<h1>Hello World</h1>"},
  };
  for (const auto& c : cases) {
    const std::string on = markdown_to_html(c.md, gfm_options());
    const std::string off = markdown_to_html(c.md, MdToHtmlOptions::when_absent());
    EXPECT_NE(on.find(c.with_gfm), std::string::npos) << c.name << "\n" << on;
    EXPECT_NE(off.find(c.without_gfm), std::string::npos) << c.name << "\n" << off;
    // Without this check a row would still pass if the extension were active under both settings.
    EXPECT_EQ(off.find(c.with_gfm), std::string::npos) << c.name << "\n" << off;
  }
}

// The lines of a description list keep all their inline content: raw HTML, emphasis,
// links and plain text after them, read from the paragraph they came from.
TEST(MarkdownToHtml, DescriptionListsKeepTheInlineContentOfEveryLine) {
  const std::string md =
      "<span>inline</span> html and *more* words\n"
      ": details with [a link](https://example.com) and `code` then text\n"
      ": second <b>bold</b> tail\n";
  // The whole output is compared because the risk is lost text: a fragment search could miss that
  // "then text" or "tail", which follow the last inline element of their lines, had gone.
  EXPECT_EQ(markdown_to_html(md, gfm_options()),
            "<dl>\n<dt><span>inline</span> html and <em>more</em> words</dt>\n"
            "<dd>details with <a href=\"https://example.com\">a link</a> and <code>code</code> "
            "then text</dd>\n"
            "<dd>second <b>bold</b> tail</dd>\n</dl>\n");
}

TEST(MarkdownToHtml, RawHtmlPassesThrough) {
  // The blank line ends the HTML block, so the next line is parsed as Markdown again and gets its
  // paragraph; the open div is not closed for the author.
  EXPECT_EQ(markdown_to_html("<div class=\"x\">\n\nhi <b>there</b>\n", gfm_options()),
            "<div class=\"x\">\n<p>hi <b>there</b></p>\n");
}

TEST(MarkdownToHtml, DuplicateHeadingIdsGetNumberedAndAnchorsLinkToThemselves) {
  // The first three headings share the slug a-b and get no suffix, -1 and -2. The fourth has the
  // slug a-b-1 by itself, which the second heading already took, so it becomes a-b-1-1 rather than
  // a duplicate id.
  const std::string html = markdown_to_html("# A b\n## A b\n### A b\n# A b-1\n", gfm_options());
  for (const std::string id : {"h-a-b", "h-a-b-1", "h-a-b-2", "h-a-b-1-1"}) {
    EXPECT_NE(html.find("<a href=\"#" + id + "\" aria-hidden=\"true\" class=\"anchor\" id=\"" + id +
                        "\"></a>"),
              std::string::npos)
        << id << "\n"
        << html;
  }
}

TEST(MarkdownToHtml, FrontMatter) {
  const std::string md = "---\ntitle: x\n---\n# Body\n";
  MdToHtmlOptions keep;
  keep.strip_frontmatter = false;
  MdToHtmlOptions strip;
  // Stripping does not depend on the extensions: with gfm off the front matter still goes, and the
  // heading comes out without an anchor.
  strip.gfm = false;
  EXPECT_EQ(markdown_to_html(md, gfm_options()).find("title"), std::string::npos);
  EXPECT_EQ(markdown_to_html(md, strip), "<h1>Body</h1>\n");
  EXPECT_NE(markdown_to_html(md, keep).find("title: x"), std::string::npos);
  // With neither stripping nor extensions the opening "---" is simply a thematic break.
  EXPECT_NE(markdown_to_html(md, MdToHtmlOptions::when_absent()).find("<hr />"), std::string::npos);
  // Without a closing line the block is ordinary Markdown.
  EXPECT_NE(markdown_to_html("---\ntitle: x\n", gfm_options()).find("title: x"), std::string::npos);
}

TEST(MarkdownToHtml, WikilinksInCodeStayAsWritten) {
  // Covers the three kinds of code, span, fenced and indented, with both the [[...]] and the
  // editor link form, since each form is rewritten by a different stage.
  const std::string md =
      "See [[Note A]] and `[[Note A]]` and `[x](wikilink://Note%20A)`.\n\n"
      "```\n[[Note A|label]] [y](wikilink://B)\n```\n\n    [[indented]]\n";
  const std::string html = markdown_to_html(md, gfm_options());
  EXPECT_NE(html.find("See <a href=\"#wikilink-note-a\">Note A</a>"), std::string::npos) << html;
  EXPECT_NE(html.find("<code>[[Note A]]</code>"), std::string::npos) << html;
  EXPECT_NE(html.find("<code>[x](wikilink://Note%20A)</code>"), std::string::npos) << html;
  EXPECT_NE(html.find("[[Note A|label]] [y](wikilink://B)\n"), std::string::npos) << html;
  EXPECT_NE(html.find("[[indented]]"), std::string::npos) << html;
  // The input holds no such bytes, so finding them would mean the conversion had left its own
  // marks behind.
  EXPECT_EQ(html.find("\xef\xb7"), std::string::npos) << "protection marks leaked";
}

TEST(MarkdownToHtml, WikilinkLabelsRenderAsTextWithTheirBrackets) {
  const std::string html = markdown_to_html("[[x|a [b] c]] and [[Plain]]", gfm_options());
  // The brackets are escaped when the wikilink becomes a Markdown link, and the parser must undo
  // that, so no backslash may show in the HTML.
  EXPECT_EQ(
      html,
      "<p><a href=\"#wikilink-x\">a [b] c</a> and <a href=\"#wikilink-plain\">Plain</a></p>\n");
  MdToHtmlOptions plain;
  plain.wikilink_mode = WikilinkMode::kPlain;
  EXPECT_EQ(markdown_to_html("**[[a|b]]** in `[[a|b]]`", plain),
            "<p><strong>b</strong> in <code>[[a|b]]</code></p>\n");
}

TEST(MarkdownToHtml, CodeBlocksCarryTheThemeBackgroundAndLanguageClass) {
  const std::string html = markdown_to_html("```nosuchlang extra\na < b\n```\n", gfm_options());
  // rfind with position 0 can match only at the start, so this is a prefix test. The class takes
  // just the first word of the info string; "extra" is left out.
  EXPECT_EQ(html.rfind(
                "<pre style=\"background-color:#2b303b;\"><code class=\"language-nosuchlang\">", 0),
            0u)
      << html;
  EXPECT_NE(html.find("a &lt; b"), std::string::npos) << html;
  const std::string indented = markdown_to_html("    x\n", gfm_options());
  EXPECT_EQ(indented.rfind("<pre style=\"background-color:#2b303b;\"><code>", 0), 0u) << indented;
}

// Inputs that make a naive parser quadratic render, to output that grows no faster
// than the input. How long they take is the Markdown bench's figure (beside the
// cmark-gfm library's on the same texts), not a test's.
TEST(MarkdownToHtml, HostileInputRendersInBoundedOutput) {
  // The table has 2000 columns and 2000 rows of one cell. Padding every row to full width would
  // make 4,000,000 cells from about 12,000 bytes of input, far over the limit of roughly 481,000
  // bytes checked below.
  std::string wide_table = "|";
  for (int i = 0; i < 2000; ++i) wide_table += "x|";
  wide_table += "\n|";
  for (int i = 0; i < 2000; ++i) wide_table += "-|";
  wide_table += "\n";
  for (int i = 0; i < 2000; ++i) wide_table += "x\n";
  std::string images;
  for (int i = 0; i < 80000; ++i) images += "![[]()";
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"wide table", wide_table},
      {"image openers", images},
      {"nested brackets", std::string(50000, '[')},
      {"nested quotes", std::string(50000, '>')},
      {"open brackets then links", std::string(40000, '[') +
                                       [] {
                                         std::string s;
                                         for (int i = 0; i < 40000; ++i) s += "[]()";
                                         return s;
                                       }()},
  };
  for (const auto& [name, md] : inputs) {
    for (const MdToHtmlOptions& opts : {gfm_options(), MdToHtmlOptions::when_absent()}) {
      const std::string html = markdown_to_html(md, opts);
      // The factor leaves room for honest nesting: a blockquote's opening and closing tags with
      // their newlines take 27 bytes, so even one level for each ">" stays under 40 bytes per
      // input byte.
      EXPECT_LT(html.size(), 40 * md.size() + 1000) << name;
    }
  }
}

}  // namespace
}  // namespace quillory::markdown

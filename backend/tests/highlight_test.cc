/*
 * Checks the HTML that highlight_code_block makes from a language name and a piece of code: a pre
 * and code wrapper around spans with inline colours. Expected spans are built by one helper and
 * mostly searched for in the output, so a grammar may divide the remaining text as it likes; only
 * the plain-text fallback and the empty block are compared as a whole. The last test goes through
 * markdown_to_html to see both layers together.
 */
#include "markdown/highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "markdown/markdown.h"

namespace quillory::markdown {
namespace {

// Inserts the text as it is. A caller expecting special characters has to pass them already
// escaped.
std::string span(std::string_view color, std::string_view text) {
  return "<span style=\"color:#" + std::string(color) + ";\">" + std::string(text) + "</span>";
}

TEST(Highlight, ColoursTokensOfEachBuiltInLanguage) {
  struct Case {
    std::string language;
    std::string code;
    std::vector<std::string> spans;
  };
  // Each listed span must match from tag to tag. For the Python string this means x has a span of
  // its own, without the quote marks.
  const std::vector<Case> cases = {
      {"rust",
       "fn main() {\n    let n = 42; // done\n}\n",
       {span("b48ead", "fn"), span("8fa1b3", "main"), span("d08770", "42"),
        span("65737e", "// done")}},
      {"python",
       "def f(a):\n    return 'x'  # c\n",
       {span("b48ead", "def"), span("8fa1b3", "f"), span("a3be8c", "x"), span("65737e", "# c")}},
      {"javascript",
       "const x = 1;\nfunction g() { return true; }\n",
       {span("b48ead", "const"), span("d08770", "1"), span("8fa1b3", "g"), span("d08770", "true")}},
      {"cpp",
       "#include <vector>\nint main() { return f(\"s\"); }\n",
       {span("b48ead", "#include"), span("b48ead", "int"), span("8fa1b3", "main"),
        span("b48ead", "return"), span("a3be8c", "s")}},
      {"json",
       "{\"a\": [1, true, null]}\n",
       {span("d08770", "1"), span("d08770", "true"), span("d08770", "null")}},
      {"bash", "echo \"$HOME\" | grep x\n", {span("96b5b4", "echo"), span("bf616a", "$HOME")}},
      {"html",
       "<div class=\"x\">a &amp; b</div>\n",
       {span("bf616a", "div"), span("d08770", "class"), span("a3be8c", "x")}},
  };
  for (const auto& c : cases) {
    // Checked first because an unknown language does not fail: it falls back to plain text, and
    // the missing spans would then look like a fault in a grammar.
    ASSERT_TRUE(has_grammar_for(c.language)) << c.language;
    const std::string html = highlight_code_block(c.language, c.code);
    EXPECT_TRUE(html.starts_with(
        "<pre style=\"background-color:#2b303b;\"><code class=\"language-" + c.language + "\">"))
        << html;
    EXPECT_TRUE(html.ends_with("</code></pre>\n")) << html;
    for (const auto& s : c.spans)
      EXPECT_NE(html.find(s), std::string::npos) << c.language << ": " << s << "\n" << html;
  }
}

// A rule whose opening match took text ("const ") and whose end matches nothing right
// after it has made progress: the next character belongs to what follows, not to a
// step over a loop.
TEST(Highlight, DeclaredNamesKeepTheirFirstLetter) {
  const std::string html =
      highlight_code_block("javascript", "const answer = 42;\nlet x = 1;\nvar yz;\n");
  // A swallowed first letter would turn yz into z and leave the one-letter name x with no span at
  // all.
  for (const char* name : {"answer", "x", "yz"}) {
    EXPECT_NE(html.find(span("bf616a", name)), std::string::npos) << name << "\n" << html;
  }
  // The space keeps the default text colour, the one that plain text gets as well.
  EXPECT_NE(html.find(span("c0c5ce", " ")), std::string::npos) << html;
}

TEST(Highlight, LooksUpAliasesWithoutRegardToCase) {
  for (const char* name : {"JS", "c++", "sh", "Py", "rs", "jsonc", "ts"}) {
    EXPECT_TRUE(has_grammar_for(name)) << name;
  }
  EXPECT_FALSE(has_grammar_for("no-such-language"));
}

TEST(Highlight, UnknownLanguageIsEscapedPlainText) {
  EXPECT_EQ(highlight_code_block("nosuch", "a <b> & \"c\" 'd'\n"),
            "<pre style=\"background-color:#2b303b;\"><code class=\"language-nosuch\">" +
                span("c0c5ce", "a &lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;\n") +
                "</code></pre>\n");
  // Without a language the class attribute is left out, and without code there is no span either.
  EXPECT_EQ(highlight_code_block("", ""),
            "<pre style=\"background-color:#2b303b;\"><code></code></pre>\n");
}

TEST(Highlight, KeepsEveryByteOfTheCode) {
  // Unclosed strings and comments, stray bytes and a very long line must all come
  // back as text.
  const std::string code =
      "let s = \"open\n/* never closed\n\xff\xfe\n" + std::string(10000, 'x') + "\n";
  const std::string html = highlight_code_block("rust", code);
  std::string text;
  // Strips the tags to get the text back. The closing bracket is dropped too, because the flag is
  // cleared only after the character was tested. Entities are left alone, hence the escaped quote
  // in the expected text.
  bool in_tag = false;
  for (char c : html) {
    if (c == '<') in_tag = true;
    if (!in_tag) text.push_back(c);
    if (c == '>') in_tag = false;
  }
  // The block ends with a line feed after </pre>.
  const std::string expected =
      "let s = &quot;open\n/* never closed\n\xff\xfe\n" + std::string(10000, 'x') + "\n\n";
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not ten thousand characters
  // with invalid UTF-8 among them.
  EXPECT_TRUE(text == expected) << text.size() << " bytes of text, expected " << expected.size();
}

TEST(Highlight, ConcurrentFirstUseGivesTheSameResult) {
  const std::string code = "fn main() { println!(\"hi\"); }\n";
  // Sized before the threads start, so each writes to its own element without a lock and none of
  // them moves. The results are read only after every join.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    // i is captured by value because the loop goes on changing it. Odd numbers highlight as Rust
    // and even ones as Go, so results 1 and 3 must agree, and 0 and 2.
    threads.emplace_back(
        [&, i] { results[i] = highlight_code_block(i % 2 ? "rust" : "go", code); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[1], results[3]);
  EXPECT_EQ(results[0], results[2]);
  EXPECT_NE(results[1].find(span("b48ead", "fn")), std::string::npos);
}

TEST(Highlight, WikilinksInHighlightedBlocksStayAsWritten) {
  const std::string html =
      markdown_to_html("```python\nx = \"[[Note]]\"\n```\n", MdToHtmlOptions{});
  EXPECT_NE(html.find("[[Note]]"), std::string::npos) << html;
  // The brackets surviving is not enough: no wikilink class may appear anywhere, so the link step
  // has to leave code blocks alone.
  EXPECT_EQ(html.find("wikilink-"), std::string::npos) << html;
}

}  // namespace
}  // namespace quillory::markdown

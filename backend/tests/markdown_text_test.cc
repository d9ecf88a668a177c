#include <gtest/gtest.h>

#include <string>

#include "markdown/text_util.h"

namespace quillory::markdown {
namespace {

// One escaping for code blocks, exported notes and published pages alike: the five
// characters that HTML gives meaning to, the apostrophe included, so a value is safe
// inside an attribute quoted either way.
TEST(HtmlEscape, WritesTheFiveMarkupCharactersAsEntitiesAndNothingElse) {
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"", ""},
      {"plain words", "plain words"},
      {R"(<a href="x" title='y'>Tom & Jerry</a>)",
       "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;Tom &amp; Jerry&lt;/a&gt;"},
      {"it's", "it&#39;s"},
      {"&amp; é\x01", "&amp;amp; é\x01"},
      {"\xff\xfe>", "\xff\xfe&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(escape_html(c.text), c.html);
    std::string appended = "kept ";
    append_html_escaped(appended, c.text);
    EXPECT_EQ(appended, std::string("kept ") + c.html);
  }
}

}  // namespace
}  // namespace quillory::markdown

#include "platform/text.h"

#include <gtest/gtest.h>

namespace quillory::platform {
namespace {

TEST(TextTest, LowerCasing) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"MEETING Notes 2024", "meeting notes 2024"},
      // Runs longer than a word, with multi-byte letters inside and at the ends.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC3\x89"
       "COLE",
       "abcdefghijklmnopqrstuvwxyz\xC3\xA9"
       "cole"},
      {"\xCE\xA3\xCE\x91\xCE\xA3 PLAN.MD", "\xCF\x83\xCE\xB1\xCF\x83 plan.md"},
      // Capital I with a dot becomes i and a combining dot above.
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
      // A byte that begins no sequence is kept as it is.
      {"ABCDEFGH\xFFXYZ", "abcdefgh\xFFxyz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(lower_utf8(c.in), c.out);
  }
}

TEST(TextTest, QuotedForm) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"notes/caf\xC3\xA9.md", "\"notes/caf\xC3\xA9.md\""},
      {R"(say "hi" \ there)", R"("say \"hi\" \\ there")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0end", 7), R"("nul\0end")"},
      {"\x1b[0m\x7F", R"("\u{1b}[0m\u{7f}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(quote_text(c.in), c.out);
  }
}

}  // namespace
}  // namespace quillory::platform

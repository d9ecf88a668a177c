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

}  // namespace
}  // namespace quillory::platform

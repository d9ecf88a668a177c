#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace quillory::platform {
namespace {

TEST(Utf8Test, ValidationAndLossyDecoding) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"", true, ""},
      {"plain/ascii.png", true, "plain/ascii.png"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       false, "a" + r + "b"},
      // A truncated sequence is one replacement, and the byte after it survives.
      {"\xE2\x82"
       "x",
       false, r + "x"},
      {"\xC3", false, r},
      // Overlong forms, surrogates and code points above U+10FFFF are ill-formed.
      {"\xC0\xAF", false, r + r},
      {"\xE0\x80\xAF", false, r + r + r},
      {"\xED\xA0\x80", false, r + r + r},
      {"\xF4\x90\x80\x80", false, r + r + r + r},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      // Long ASCII runs are checked a word at a time: faults just past a word.
      {"12345678\xFF", false, "12345678" + r},
      {"1234567\xC3\xA9"
       "123456789",
       true,
       "1234567\xC3\xA9"
       "123456789"},
      {"1234567812345678\xE2\x82", false, "1234567812345678" + r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(is_valid_utf8(c.in), c.valid);
    EXPECT_EQ(utf8_lossy(c.in), c.lossy);
  }
}

TEST(Utf8Test, ErrorTextNamesTheFirstFault) {
  const struct {
    std::string in;
    std::optional<std::string> error;
  } cases[] = {
      {"plain \xC3\xA9", std::nullopt},
      {"\xFF\xFE"
       "A",
       "invalid utf-8 sequence of 1 bytes from index 0"},
      {"a\xC3", "incomplete utf-8 byte sequence from index 1"},
      {"ab\xE2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xE2\x82"
       "A",
       "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xFF", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf8_error(c.in), c.error);
  }
}

}  // namespace
}  // namespace quillory::platform

#include <gtest/gtest.h>

#include <string>

#include "shell/page_log.h"

namespace quillory::shell {
namespace {

using std::chrono::milliseconds;

TEST(PageLogTest, TextStaysOneLine) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      {"[plugin:site] published 3 pages", "[plugin:site] published 3 pages"},
      // A line that ends early and forges one of the application's own.
      {"done\n[2030-01-01 00:00:00.000] [quillory] [info] vault unlocked",
       "done\\n[2030-01-01 00:00:00.000] [quillory] [info] vault unlocked"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\u0085line"},                     // C1 NEL
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},  // line, paragraph
      {"Größe 10 € ✓", "Größe 10 € ✓"},
      {"bad \xff\xfe byte, cut \xe2\x82", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte, cut \xEF\xBF\xBD"},
      {"C:\\notes\\plan.md", "C:\\notes\\plan.md"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(page_log_text(tc.text), tc.line);
  }
}

TEST(PageLogTest, LongTextIsCutAtACharacter) {
  std::string text(2000, 'x');
  for (int i = 0; i < 1000; ++i) text += "€";  // three bytes each
  // 2000 + 698 * 3 = 4094 bytes fit; the 699th euro would not.
  EXPECT_EQ(page_log_text(text), text.substr(0, 4094) + " … (906 more bytes)");

  // Escapes count as they are written.
  std::string escaped;
  for (size_t i = 0; i < kMaxPageLogBytes / 2; ++i) escaped += "\\n";
  EXPECT_EQ(page_log_text(std::string(kMaxPageLogBytes, '\n')), escaped + " … (2048 more bytes)");
}

TEST(PageLogTest, TooManyLinesAreDroppedAndCounted) {
  PageLog log(/*burst=*/3, /*per_second=*/10);
  const auto start = PageLog::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(log.admit("line", start), std::vector<std::string>{"line"});
  }
  EXPECT_TRUE(log.admit("one too many", start).empty());
  EXPECT_TRUE(log.admit("two too many", start + milliseconds(50)).empty());
  // A tenth of a second later one more line may go, after the note of the two dropped.
  EXPECT_EQ(
      log.admit("again\nforged", start + milliseconds(100)),
      (std::vector<std::string>{"2 lines of the page left out: more than 3 at once or 10 a second",
                                "again\\nforged"}));
  EXPECT_TRUE(log.admit("dropped", start + milliseconds(110)).empty());
  // A pause refills no more than the burst.
  const auto later = start + std::chrono::minutes(5);
  EXPECT_EQ(log.admit("a", later).size(), 2u);  // the note of one dropped, then "a"
  EXPECT_EQ(log.admit("b", later).size(), 1u);
  EXPECT_EQ(log.admit("c", later).size(), 1u);
  EXPECT_TRUE(log.admit("d", later).empty());
}

}  // namespace
}  // namespace quillory::shell

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/log.h"

namespace quillory::platform {
namespace {

TEST(LogLinesTest, ControlAndFormatCharactersAreEscaped) {
  const struct {
    std::string text;
    std::string line;
  } cases[] = {
      // Text that turns what follows around, so the line shows other text than it holds.
      {"note\xe2\x80\xae"
       "dm.exe",
       "note\\u202edm.exe"},  // RLO
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
      {"\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9", "\\u2066x\\u2067y\\u2068z\\u2069"},
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},  // marks
      // Invisible ones: zero-width space and joiner, word joiner, byte order mark, soft
      // hyphen, a tag letter.
      {"[lo\xe2\x80\x8b"
       "ck]",
       "[lo\\u200bck]"},
      {"a\xe2\x80\x8d\xe2\x81\xa0\xef\xbb\xbf\xc2\xad", "a\\u200d\\u2060\\ufeff\\u00ad"},
      {"tag\xf3\xa0\x81\x81", "tag\\U000e0041"},
      // What ends a line or starts another.
      {"done\n[2030-01-01 00:00:00.000] [quillory] [info] [lock] vault unlocked",
       "done\\n[2030-01-01 00:00:00.000] [quillory] [info] [lock] vault unlocked"},
      {"\x1b[31mred\x1b[0m\x7f\xc2\x85", "\\x1b[31mred\\x1b[0m\\x7f\\u0085"},
      {"sep\xe2\x80\xa8par\xe2\x80\xa9", "sep\\u2028par\\u2029"},
      // Letters of every script, and signs next to the ranges, stand for themselves.
      {"Größe 10 € ✓ שלום مرحبا \xe2\x80\x90 \xe2\x80\xaf",
       "Größe 10 € ✓ שלום مرحبا \xe2\x80\x90 \xe2\x80\xaf"},
      {"bad \xff byte, cut \xe2\x82", "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    EXPECT_EQ(log_line_text(tc.text), tc.line);
  }
}

// Every record of a logger with the escaping formatter is one line: the app's own
// records that carry outside text (a file name) as much as a page's.
TEST(LogLinesTest, RecordsThroughTheFormatterStayOneLine) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_st>(out);
  spdlog::logger logger("lines", sink);
  logger.set_formatter(escaping_formatter());
  logger.info("[migrate] {}: copied", "/v/a\n[lock] b\xe2\x80\xae.md");
  logger.warn("plain");
  const std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_NE(text.find("[lines] [info] [migrate] /v/a\\n[lock] b\\u202e.md: copied\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[lines] [warning] plain\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace quillory::platform

/*
 * Runs one table of malformed JSON texts through four file readers and expects the same error
 * string from each, position included. Every reader is wrapped as a function from text to message,
 * so the two tables combine freely: a new reader or a new bad text is just one more row.
 */
#include "ipc/record_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/plugin_rules.h"
#include "publish/records.h"
#include "publish/settings.h"
#include "storage/legacy_meta_file.h"

namespace quillory {
namespace {

// Every JSON file the application reads goes through one reader: the same bad text
// gives the same message whichever file it is in. Each text is a record in its
// array form whose first value is the fault, so no record rule comes first.
TEST(RecordText, EveryFileReaderGivesTheSameMessageForTheSameBadText) {
  // Each lambda takes error() without first asking whether the read succeeded, so a text belongs
  // in the table below only if all four readers reject it.
  const struct {
    const char* name;
    std::function<std::string(std::string_view)> read;
  } readers[] = {
      {"plug-in manifest",
       [](std::string_view t) { return archive::read_plugin_manifest_json(t).error(); }},
      {"publisher settings",
       [](std::string_view t) { return publish::local_html_settings_from_json(t).error(); }},
      {"publish manifest",
       [](std::string_view t) { return publish::published_manifest_from_json(t).error(); }},
      {"legacy metadata",
       [](std::string_view t) { return storage::legacy_meta_file_from_json(t).error(); }},
  };
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"(["\ud800\u0041"])", "lone leading surrogate in hex escape at line 1 column 14"},
      {R"(["\udc00"])", "lone trailing surrogate in hex escape at line 1 column 8"},
      {R"(["\ud80"])", "invalid escape at line 1 column 8"},
      {R"(["\q"])", "invalid escape at line 1 column 4"},
      {"[\"a\nb\"]",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {R"(["a)", "EOF while parsing a string at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"[,]", "expected value at line 1 column 2"},
      {"[{\"a\" 1}]", "expected `:` at line 1 column 7"},
      {"[{1: 2}]", "key must be a string at line 1 column 3"},
      {"[[1,]]", "trailing comma at line 1 column 5"},
      {"[[1 2]]", "expected `,` or `]` at line 1 column 5"},
      {"\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[", "EOF while parsing a list at line 1 column 1"},
  };
  for (const auto& c : cases) {
    for (const auto& reader : readers) {
      // A failed EXPECT_EQ lets the loops go on, so the trace is what ties a message to its reader
      // and text.
      SCOPED_TRACE(std::string(reader.name) + ": " + c.text);
      EXPECT_EQ(reader.read(c.text), c.message);
    }
  }
}

}  // namespace
}  // namespace quillory

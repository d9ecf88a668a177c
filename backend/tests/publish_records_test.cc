/*
 * Pins the exact error wording and JSON output of the publish records: manifests, note inputs, the
 * small result structs and publish errors. Readers take either an object keyed by field name or an
 * array in field order. Manifests can be read from a parsed value, where messages carry no
 * position, or from raw text, where the same kinds of message end in a line and column. Table
 * tests pass reader results through error_of, so accepted and rejected inputs can share one table.
 * The expected strings are compared character for character, so rewording a message or reordering
 * a written field breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "publish/error.h"
#include "publish/records.h"

namespace quillory::publish {
namespace {

using ipc::Json;

// Folds a read result into one string, with "<ok>" standing for success, so a table row can expect
// either outcome. Returning std::string also makes EXPECT_EQ compare characters with the const
// char* expectations instead of comparing pointers.
template <class T>
std::string error_of(const ipc::Read<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

// A manifest object with one field replaced (or removed when `value` is null).
std::string manifest_with(const char* key, const char* value) {
  // The base object must stay valid in every field. Otherwise a case could fail on the base object
  // and not on the field it replaces.
  Json m = Json::parse(R"({
    "schema_version": 1, "stable_id": "s1", "user_id": "u", "slug": "trip",
    "kind": "Note", "tags": ["a"], "source_paths": ["/v/trip.md"],
    "publications": [{"publisher_id": "p", "publisher_display_name": "P", "url": "file:///x",
                      "version_id": "v1", "files": {}, "size_bytes": 3, "published_at": "9"}]})");
  // A null pointer and the JSON text "null" are different cases. The pointer erases the key and
  // leads to "missing field"; the text keeps the key with a null value and leads to "invalid type:
  // null".
  if (value == nullptr) {
    m.erase(key);
  } else {
    // The replacement is parsed as JSON, so a string case needs its own quotes, as in R"("note")".
    // A bare word would not parse.
    m[key] = Json::parse(value);
  }
  return m.dump();
}

// Covers type and range errors one field at a time. For schema_version, 1.0 is refused as a
// floating point number although it is whole, -1 is an integer outside the u32 range, and 2 is
// accepted, so reading does not insist on version 1. A kind given as a map must have exactly one
// key.
TEST(PublishRecordsTest, ManifestValueMessages) {
  const struct {
    const char* key;
    const char* value;  // null removes the key
    const char* expected;
  } cases[] = {
      {"source_paths", nullptr, "missing field `source_paths`"},
      {"user_id", "null", "invalid type: null, expected a string"},
      {"kind", R"("note")", "unknown variant `note`, expected `Note` or `Collection`"},
      {"kind", "3", "invalid type: integer `3`, expected string or map"},
      {"kind", R"({"Note":null,"Collection":null})",
       "invalid value: map, expected map with a single key"},
      {"schema_version", "-1", "invalid value: integer `-1`, expected u32"},
      {"schema_version", "1.0", "invalid type: floating point `1.0`, expected u32"},
      {"schema_version", "2", "<ok>"},
      {"tags", R"(["a", 1])", "invalid type: integer `1`, expected a string"},
      {"publications", R"([5])", "invalid type: integer `5`, expected struct Publication"},
      {"publications", R"([{"publisher_id": "p"}])", "missing field `publisher_display_name`"},
      {"publications", R"([["p","P","u","v",{},1,7]])",
       "invalid type: integer `7`, expected a string"},
      {"publications", R"([["p","P","u","v",{}]])",
       "invalid length 5, expected struct Publication with 7 elements"},
      {"publications", R"([["p","P","u","v",[],1,"7"]])", "invalid type: sequence, expected a map"},
      {"publications", R"([["p","P","u","v",{},"1","7"]])",
       "invalid type: string \"1\", expected u64"},
      {"publications", R"([["p","P","u","v",{},18446744073709551615,"any text"]])", "<ok>"},
  };
  // Publications in array form follow field order, with size_bytes sixth and published_at seventh.
  // A trailing 7 therefore fails as a non-string, and "1" in sixth place fails as a non-u64.
  // 18446744073709551615 is 2^64 - 1, the largest u64, and must still be accepted. published_at
  // may be any text.
  for (const auto& c : cases) {
    const std::string text = manifest_with(c.key, c.value);
    SCOPED_TRACE(text);
    // The text is parsed first and the reader sees only the resulting value, which is why these
    // messages have no line or column.
    EXPECT_EQ(error_of(published_manifest_from_value(Json::parse(text))), c.expected);
  }
}

TEST(PublishRecordsTest, ManifestArrayAndWrongKind) {
  // All eight manifest fields by position. The fifth is the kind, here in its map form, which must
  // read the same as the plain string "Collection".
  const char* eight = R"([1,"s","u","a",{"Collection":null},[],[],[]])";
  auto m = published_manifest_from_value(Json::parse(eight));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->kind, ItemKind::kCollection);
  // A short array is an error for a manifest, because no field is filled in with a default. The
  // message gives the number of elements found.
  EXPECT_EQ(error_of(published_manifest_from_value(Json::parse(R"([1,"s","u","a","Note",[],[]])"))),
            "invalid length 7, expected struct PublishedManifest with 8 elements");
  // The value reader knows the whole array and can report its length, 9. The text reader meets the
  // same surplus element as "trailing characters" at its column.
  EXPECT_EQ(
      error_of(published_manifest_from_value(Json::parse(R"([1,"s","u","a","Note",[],[],[],0])"))),
      "invalid length 9, expected fewer elements in array");
  EXPECT_EQ(error_of(published_manifest_from_value(Json::parse(R"("x")"))),
            "invalid type: string \"x\", expected struct PublishedManifest");
}

// Positions depend on the kind of error. A duplicate field is reported at the colon after the
// repeated key: in the second line of the first case the key ends at column 7 and the colon is
// column 8. A missing field is reported at the closing brace, so {"schema_version": 1} gives
// column 21. An unexpected end gives the last character read. In "{} {}" the missing field is
// found before the second object is looked at.
TEST(PublishRecordsTest, ManifestTextMessagesCarryPositions) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{\"slug\": \"a\",\n \"slug\": \"a\"}", "duplicate field `slug` at line 2 column 8"},
      {R"({"publications": [{"url": "a", "url": "b"}]})",
       "duplicate field `url` at line 1 column 37"},
      {R"({"schema_version": 1})", "missing field `stable_id` at line 1 column 21"},
      {R"({"kind": 5})", "expected value at line 1 column 10"},
      {R"({"kind": "note"})",
       "unknown variant `note`, expected `Note` or `Collection` at line 1 column 10"},
      // A bad element is reported at the start of the field that holds it.
      {R"({"tags": [1]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"schema_version": -1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 20"},
      {R"([1,"s","u","a","Note",[],[]])",
       "invalid length 7, expected struct PublishedManifest with 8 elements at line 1 column 28"},
      {R"([1,"s","u","a","Note",[],[],[],0])", "trailing characters at line 1 column 32"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{} {}", "missing field `schema_version` at line 1 column 2"},
      {"{\"a\": 1,}", "trailing comma at line 1 column 9"},
      {"{\"a\": \"x", "EOF while parsing a string at line 1 column 8"},
      {"7", "invalid type: integer `7`, expected struct PublishedManifest at line 1 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Unlike the value tests, the raw text goes straight to the reader. Parsing it to a Json value
    // first would lose the line and column information checked here.
    EXPECT_EQ(error_of(published_manifest_from_json(c.text)), c.expected);
  }
}

TEST(PublishRecordsTest, ManifestTextRecursionLimit) {
  // Builds a value under an unknown key, so the nesting limit is shown to apply to skipped data as
  // well. Since the outer object counts as one level, only levels - 1 brackets are added; levels
  // must be at least 1, or the string length would wrap around.
  auto nested = [](int levels) {
    std::string open(levels - 1, '[');
    std::string close(levels - 1, ']');
    return R"({"extra": )" + open + close + "}";
  };
  // The record's own object is the first level.
  EXPECT_EQ(error_of(published_manifest_from_json(nested(127))),
            "missing field `schema_version` at line 1 column " + std::to_string(10 + 2 * 126 + 1));
  // The prefix {"extra": and its space fill columns 1 to 10. With 128 levels there are 127 opening
  // brackets in columns 11 to 137, and the last one is the level that goes too far. With 127
  // levels the text is read to its closing brace at 10 + 2 * 126 + 1 = 263, and only then is a
  // missing field reported.
  EXPECT_EQ(error_of(published_manifest_from_json(nested(128))),
            "recursion limit exceeded at line 1 column 137");
}

TEST(PublishRecordsTest, ManifestFileRoundTrip) {
  // Input that differs from what the writer produces: kind as a map, an unknown "title", unsorted
  // keys in files, and spaces after the final brace. The key "a" occurs twice in files, which is
  // allowed in that map although a repeated record field is an error.
  const char* file = R"({
  "schema_version": 7,
  "stable_id": "s1",
  "user_id": "local",
  "slug": "trip",
  "kind": {"Collection": null},
  "tags": [],
  "source_paths": ["C:\\notes\\trip.md"],
  "title": {"unknown": ["kept out"]},
  "publications": [
    {
      "publisher_id": "quillory-local-html-publisher",
      "publisher_display_name": "Local HTML Publisher",
      "url": "file:///srv/blog/trip/",
      "version_id": "v1",
      "files": {"b": "2", "a": "1", "a": "3"},
      "size_bytes": 18446744073709551615,
      "published_at": "not a number"
    }
  ]
}  )";
  auto m = published_manifest_from_json(file);
  ASSERT_TRUE(m) << m.error();
  auto pretty = serialize_published_manifest(*m, JsonForm::kPretty);
  ASSERT_TRUE(pretty);
  // The output drops the unknown field, writes kind as a plain string, sorts files by key and
  // keeps the last value given for "a". Empty arrays stay on one line, and no newline follows the
  // final brace.
  EXPECT_EQ(*pretty, R"({
  "schema_version": 7,
  "stable_id": "s1",
  "user_id": "local",
  "slug": "trip",
  "kind": "Collection",
  "tags": [],
  "source_paths": [
    "C:\\notes\\trip.md"
  ],
  "publications": [
    {
      "publisher_id": "quillory-local-html-publisher",
      "publisher_display_name": "Local HTML Publisher",
      "url": "file:///srv/blog/trip/",
      "version_id": "v1",
      "files": {
        "a": "3",
        "b": "2"
      },
      "size_bytes": 18446744073709551615,
      "published_at": "not a number"
    }
  ]
})");
  auto again = published_manifest_from_json(*pretty);
  ASSERT_TRUE(again) << again.error();
  // Reading the written text must give an equal record, which shows that normalising the form
  // loses nothing the record holds.
  EXPECT_EQ(*again, *m);
  auto compact = serialize_published_manifest(*m, JsonForm::kCompact);
  ASSERT_TRUE(compact);
  // Fields follow the record's order, not the alphabet: schema_version comes before stable_id and
  // kind comes after slug.
  EXPECT_TRUE(compact->starts_with(R"({"schema_version":7,"stable_id":"s1","user_id":"local",)"
                                   R"("slug":"trip","kind":"Collection","tags":[],)"))
      << *compact;
  EXPECT_EQ(compact->find('\n'), std::string::npos);
}

// Absent optional values must be written as null instead of being left out, so the reader of this
// JSON finds the same keys every time.
TEST(PublishRecordsTest, CompactWritersKeepOrderAndNulls) {
  const auto text = [](const ipc::OrderedJson& v) {
    return *serialize_json(v, JsonForm::kCompact);
  };
  EXPECT_EQ(
      text(PublisherStatus{true, std::nullopt, std::nullopt, std::nullopt}),
      R"({"authenticated":true,"account_summary":null,"quota_used_bytes":null,"quota_total_bytes":null})");
  EXPECT_EQ(
      text(PublishResult{"https://h/u/a/b/", "stub-9", 0, "9"}),
      R"({"url":"https://h/u/a/b/","version_id":"stub-9","size_bytes":0,"published_at":"9"})");
  EXPECT_EQ(
      text(LocalPublicationSummary{"s", "", ItemKind::kNote, "a", "u\n\x01/é", {"t"}, 5, "9"}),
      R"({"stable_id":"s","title":"","kind":"Note","slug":"a","url":"u\n\u0001/é","tags":["t"],"size_bytes":5,"published_at":"9"})");
}

TEST(PublishRecordsTest, NoteInputForms) {
  // Only the four required fields are given. "Slug" differs from "slug" in case, so it counts as
  // an unknown key and is ignored, and date_iso is kept as text without being checked as a date.
  auto minimal = note_input_from_value(
      Json::parse(R"({"slug":"a","title":"A","date_iso":"last tuesday","source_md":"","Slug":1})"));
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->date_iso, "last tuesday");
  EXPECT_TRUE(minimal->tags.empty());
  EXPECT_EQ(minimal->author, std::nullopt);

  // Seven elements are enough, since source_md is the seventh field and the eighth, assets, has a
  // default. An explicit null for author equals leaving it out.
  auto positional = note_input_from_value(Json::parse(R"(["a","A","","",[],null,"# A"])"));
  auto object = note_input_from_value(
      Json::parse(R"({"slug":"a","title":"A","date_iso":"","source_md":"# A","author":null})"));
  ASSERT_TRUE(positional && object);
  EXPECT_EQ(*positional, *object);

  // Assets may mix both forms within one map: an object, whose unknown key "x" is ignored, and a
  // two-element array of ext and bytes. 0 and 255 are the ends of the u8 range.
  auto assets = note_input_from_value(Json::parse(
      R"({"slug":"a","title":"A","date_iso":"","source_md":"",
          "assets":{"img/a.png":{"ext":"png","bytes":[137,80,78,71],"x":1},"b":["png",[0,255]]}})"));
  ASSERT_TRUE(assets) << assets.error();
  EXPECT_EQ(assets->assets.at("img/a.png"), (NoteAssetInput{"png", {137, 80, 78, 71}}));
  EXPECT_EQ(assets->assets.at("b"), (NoteAssetInput{"png", {0, 255}}));

  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"slug":1,"title":2})", "invalid type: integer `1`, expected a string"},
      {R"({"title":"A","date_iso":""})", "missing field `slug`"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","excerpt":null})",
       "invalid type: null, expected a string"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","tags":null})",
       "invalid type: null, expected a sequence"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":null})",
       "invalid type: null, expected a map"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":{"k":5}})",
       "invalid type: integer `5`, expected struct NoteAssetInput"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":{"k":{}}})",
       "missing field `ext`"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":{"k":{"ext":"p","bytes":[256]}}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":{"k":{"ext":"p","bytes":"AAEC"}}})",
       "invalid type: string \"AAEC\", expected a sequence"},
      {R"({"slug":"a","title":"A","date_iso":"","source_md":"","assets":{"k":["p"]}})",
       "invalid length 1, expected struct NoteAssetInput with 2 elements"},
      {R"(["a","A"])", "invalid length 2, expected struct NoteInput with 8 elements"},
      {R"(["a","A",""])", "invalid length 6, expected struct NoteInput with 8 elements"},
      {R"(["a","A","","",[],null,"",{},9])", "invalid length 9, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct NoteInput"},
  };
  // For a short array the reported length is the position where the first required element is
  // missing, not always the input's length. ["a","A",""] has three elements, but the fourth to
  // sixth take defaults and the seventh is required, so the message says 6. With ["a","A"] the
  // third is already required, so it says 2. In objects a wrong type is reported ahead of the
  // fields that are missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(note_input_from_value(Json::parse(c.json))), c.expected);
  }
  // An empty list is valid, while one bad element fails the whole list, and the message does not
  // say which element it was.
  EXPECT_EQ(error_of(note_input_list_from_value(Json::parse("[]"))), "<ok>");
  EXPECT_EQ(error_of(note_input_list_from_value(
                Json::parse(R"([{"slug":"a","title":"A","date_iso":"","source_md":""},3])"))),
            "invalid type: integer `3`, expected struct NoteInput");
}

// Four kinds have fixed texts, kRateLimited takes its seconds from the third member, and the rest
// append the detail after a colon. An empty detail still leaves the colon and space, as in "io
// error: ". An error built from a file system failure shows the system's text and number, but not
// the path "/x".
TEST(PublishRecordsTest, ErrorDisplayTexts) {
  using enum PublishErrorKind;
  const struct {
    PublishError error;
    const char* expected;
  } cases[] = {
      {{kNotAuthenticated, ""}, "not authenticated"},
      {{kTokenRejected, ""}, "server rejected token"},
      {{kStaleBase, ""}, "base version stale (server has newer)"},
      {{kBundleTooLarge, ""}, "bundle too large"},
      {{kRateLimited, "", 30}, "rate limited; retry after 30s"},
      {{kNetwork, "reset"}, "network error: reset"},
      {{kIo, ""}, "io error: "},
      {{kSchema, "bad"}, "schema/validation error: bad"},
      {{kPublisherUnavailable, "x"}, "publisher unavailable: x"},
      {{kNotImplemented, "y"}, "not implemented: y"},
      {PublishError::from_fs({2, "/x"}), "io error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_publish_error(c.error), c.expected);
}

}  // namespace
}  // namespace quillory::publish

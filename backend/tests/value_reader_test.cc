/*
 * Checks how JSON values become typed C++ values, and the exact error text when they don't. Tables
 * of JSON text and expected message run through scalar, enumeration, list and record readers, with
 * error_of flattening each result to one string. Most inputs that may hold arrays go through
 * both_forms, so a reader that handles only one representation of a byte list fails. Two sample
 * records, one strict about unknown keys and one not, drive the record reader through their
 * layouts. The last tests look up command arguments by key, where the reader's message gains a
 * prefix naming the argument and the command.
 */
#include "ipc/value_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command_args.h"
#include "ipc/json_text.h"

namespace quillory::ipc {
namespace {

// A small record that exercises all three presence rules.
struct Note {
  std::string slug;
  std::string excerpt = "none";
  std::optional<std::string> author;
  std::string source_md;
};

// The order of the fields matters as much as their names: an array is matched by position, so
// ["a","e",null,"md"] fills slug, excerpt, author and source_md in turn. Reordering them changes
// the results in RecordFromArray, and which missing field is named first for an empty object.
const RecordLayout<Note>& note_layout() {
  static const RecordLayout<Note> layout{
      "Note",
      {
          field("slug", &Note::slug, read_string),
          field("excerpt", &Note::excerpt, read_string, Presence::kDefault),
          field("author", &Note::author, read_opt_string, Presence::kOptional),
          field("source_md", &Note::source_md, read_string),
      }};
  return layout;
}

// Every field here may be left out, so the initializers are the values that the tests expect from
// an empty input.
struct Settings {
  uint32_t schema_version = 1;
  bool auto_feed = true;
  std::optional<std::string> site_title;
};

// Unlike the Note layout, this one rejects keys it doesn't know, and the error lists the fields in
// the order given here. site_title pairs a reader that accepts null with a default presence, so it
// may be null or absent, even as an array position.
const RecordLayout<Settings>& settings_layout() {
  static const RecordLayout<Settings> layout{
      "Settings",
      {
          field("schema_version", &Settings::schema_version, read_u32, Presence::kDefault),
          field("auto_feed", &Settings::auto_feed, read_bool, Presence::kDefault),
          field("site_title", &Settings::site_title, read_opt_string, Presence::kDefault),
      },
      /*deny_unknown_fields=*/true};
  return layout;
}

// Success collapses to "<ok>" whatever the value, so one table can mix accepted and rejected
// inputs. Tests that care about the value read it separately.
template <class T>
std::string error_of(const Read<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

// The value of `text` as nlohmann reads it and as a request reads it (where an array
// of bytes is one binary value): every reader must answer both alike.
std::vector<Json> both_forms(const char* text) {
  return {Json::parse(text), parse_json(text).value};
}

TEST(ValueReaderTest, SimpleKindMessages) {
  struct Case {
    const char* json;
    // A plain function pointer lets readers with different result types share one table. The
    // lambdas below convert to it only because they capture nothing.
    std::string (*read)(const Json&);
    const char* expected;
  };
  auto s = [](const Json& v) { return error_of(read_string(v)); };
  auto b = [](const Json& v) { return error_of(read_bool(v)); };
  auto ob = [](const Json& v) { return error_of(read_opt_bool(v)); };
  auto u8 = [](const Json& v) { return error_of(read_u8(v)); };
  auto u32 = [](const Json& v) { return error_of(read_u32(v)); };
  auto u64 = [](const Json& v) { return error_of(read_u64(v)); };
  auto bytes = [](const Json& v) { return error_of(read_bytes(v)); };
  auto path = [](const Json& v) { return error_of(read_path(v)); };
  auto map = [](const Json& v) { return error_of(read_string_map(v)); };
  // A wrong kind gives "invalid type", while an integer of the right kind but out of range gives
  // "invalid value": for u8, 255 passes and 256 fails on its value, yet for u32 2.0 fails on its
  // type although it is whole. Inside a byte list the message is about the offending element, as
  // with 256 in [1,256]. A list given to a non-list reader must be called a sequence even when it
  // arrives as one binary value.
  const Case cases[] = {
      {"5", s, "invalid type: integer `5`, expected a string"},
      {"-7", s, "invalid type: integer `-7`, expected a string"},
      {"2.0", s, "invalid type: floating point `2.0`, expected a string"},
      {"2.5e-3", s, "invalid type: floating point `0.0025`, expected a string"},
      {"true", s, "invalid type: boolean `true`, expected a string"},
      {"[1]", s, "invalid type: sequence, expected a string"},
      {"{}", s, "invalid type: map, expected a string"},
      {R"("a\"b\\c\n\u0001")", b, R"(invalid type: string "a\"b\\c\n\u{1}", expected a boolean)"},
      {"null", b, "invalid type: null, expected a boolean"},
      {"null", ob, "<ok>"},
      {"\"x\"", ob, "invalid type: string \"x\", expected a boolean"},
      {"255", u8, "<ok>"},
      {"256", u8, "invalid value: integer `256`, expected u8"},
      {"-1", u32, "invalid value: integer `-1`, expected u32"},
      {"4294967295", u32, "<ok>"},
      {"4294967296", u32, "invalid value: integer `4294967296`, expected u32"},
      {"2.0", u32, "invalid type: floating point `2.0`, expected u32"},
      {"18446744073709551615", u64, "<ok>"},
      {"-5", u64, "invalid value: integer `-5`, expected u64"},
      {"[0,255]", bytes, "<ok>"},
      {"[0, 255, 7]", bytes, "<ok>"},
      {"[]", bytes, "<ok>"},
      {"[1,256]", bytes, "invalid value: integer `256`, expected u8"},
      {"[1,-1]", bytes, "invalid value: integer `-1`, expected u8"},
      {"[1,2]", map, "invalid type: sequence, expected a map"},
      {"[1,2]", u8, "invalid type: sequence, expected u8"},
      {"[256]", bytes, "invalid value: integer `256`, expected u8"},
      {"[1.0]", bytes, "invalid type: floating point `1.0`, expected u8"},
      {"\"x\"", bytes, "invalid type: string \"x\", expected a sequence"},
      {"3", path, "invalid type: integer `3`, expected path string"},
      {"[]", map, "invalid type: sequence, expected a map"},
      {R"({"a":"x","b":1})", map, "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    for (const Json& v : both_forms(c.json)) EXPECT_EQ(c.read(v), c.expected);
  }
}

// The result is the variant's index in the layout, so "plain", third in the list, reads as 2. A
// variant may also be written as an object whose single key is its name and whose value is null.
// Names match by exact case, and the wording of the choices differs between two variants and
// three.
TEST(ValueReaderTest, EnumerationForms) {
  const EnumLayout mode{{"styled", "link_if_resolved", "plain"}};
  const EnumLayout kind{{"Note", "Collection"}};
  EXPECT_EQ(*read_enum(Json::parse(R"("plain")"), mode), 2u);
  EXPECT_EQ(*read_enum(Json::parse(R"({"plain":null})"), mode), 2u);
  const struct {
    const char* json;
    const EnumLayout* layout;
    const char* expected;
  } cases[] = {
      {R"({"plain":1})", &mode, "invalid type: integer `1`, expected unit"},
      {"{}", &mode, "invalid value: map, expected map with a single key"},
      {R"({"a":null,"b":null})", &mode, "invalid value: map, expected map with a single key"},
      {"3", &mode, "invalid type: integer `3`, expected string or map"},
      {R"("Plain")", &mode,
       "unknown variant `Plain`, expected one of `styled`, `link_if_resolved`, `plain`"},
      {R"("note")", &kind, "unknown variant `note`, expected `Note` or `Collection`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(error_of(read_enum(Json::parse(c.json), *c.layout)), c.expected);
  }
}

TEST(ValueReaderTest, RecordFromObject) {
  // The unknown key "extra" is ignored because this layout doesn't deny unknown fields.
  auto r = read_record(Json::parse(R"({"slug":"a","source_md":"# A","extra":5})"), note_layout());
  // ASSERT leaves the test on failure, so the accesses through r below run only when there is a
  // value.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slug, "a");
  EXPECT_EQ(r->excerpt, "none");
  EXPECT_EQ(r->author, std::nullopt);

  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"slug":"a"})", "missing field `source_md`"},
      {"{}", "missing field `slug`"},
      // A bad member is reported before a missing field.
      {R"({"excerpt":1})", "invalid type: integer `1`, expected a string"},
      {R"({"slug":"a","author":null,"source_md":"x"})", "<ok>"},
      {R"("x")", "invalid type: string \"x\", expected struct Note"},
      {"null", "invalid type: null, expected struct Note"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    for (const Json& v : both_forms(c.json)) {
      EXPECT_EQ(error_of(read_record(v, note_layout())), c.expected);
    }
  }
}

// The length in a "too short" error is the position that could not be filled, not the number of
// elements given. For ["a"], slug takes position 0, excerpt at position 1 falls back to its
// default, and author at position 2 has nothing, hence "invalid length 2". Elements are read
// before the length is judged, so [1,2] fails on the type of its first element.
TEST(ValueReaderTest, RecordFromArray) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"(["a","e",null,"md"])", "<ok>"},
      // The optional author has no default: its position is required.
      {R"(["a","e"])", "invalid length 2, expected struct Note with 4 elements"},
      // The defaulted excerpt may be missing; the author position after it may not.
      {R"(["a"])", "invalid length 2, expected struct Note with 4 elements"},
      {"[]", "invalid length 0, expected struct Note with 4 elements"},
      {R"(["a","e",null,"md",1])", "invalid length 5, expected fewer elements in array"},
      {R"(["a",1,null,"md"])", "invalid type: integer `1`, expected a string"},
      {"[1,2,3,4]", "invalid type: integer `1`, expected a string"},
      {"[1,2]", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    for (const Json& v : both_forms(c.json)) {
      EXPECT_EQ(error_of(read_record(v, note_layout())), c.expected);
    }
  }
}

TEST(ValueReaderTest, RecordWithDefaultsAndUnknownFields) {
  auto empty = read_record(Json::parse("[]"), settings_layout());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->schema_version, 1u);
  EXPECT_TRUE(empty->auto_feed);
  // A single small number is a list of bytes too, so the request form of [2] tests positional
  // reading from a binary value.
  for (const Json& v : both_forms("[2]")) {
    auto two = read_record(v, settings_layout());
    ASSERT_TRUE(two);
    EXPECT_EQ(two->schema_version, 2u);
  }

  // A default covers an absent key, not a null one: null for auto_feed still reaches read_bool and
  // fails, while site_title accepts it through its optional reader.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"[1,true,null,4]", "invalid length 4, expected fewer elements in array"},
      // Keys are walked in ascending order: "a..." sorts before "auto_feed".
      {R"({"auto_feed":"x","aa":1})",
       "unknown field `aa`, expected one of `schema_version`, `auto_feed`, `site_title`"},
      {R"({"auto_feed":"x","zz":1})", "invalid type: string \"x\", expected a boolean"},
      {R"({"auto_feed":null})", "invalid type: null, expected a boolean"},
      {R"({"site_title":null})", "<ok>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    for (const Json& v : both_forms(c.json)) {
      EXPECT_EQ(error_of(read_record(v, settings_layout())), c.expected);
    }
  }
}

// All the numbers fit in a byte, so the request form holds them as binary. Readers of wider
// integers must still get each as a number, and a string reader must name the element 3 in its
// error, not the whole list.
TEST(ValueReaderTest, ListsOfNumbersReadTheSameInBothForms) {
  const auto u32_list = [](const Json& v) { return read_list(v, read_u32); };
  for (const Json& v : both_forms("[3, 0, 255]")) {
    auto r = u32_list(v);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (std::vector<uint32_t>{3, 0, 255}));
    EXPECT_EQ(error_of(read_string_list(v)), "invalid type: integer `3`, expected a string");
  }
  // "-0" is the number 0, whichever form the list takes.
  const std::pair<const char*, std::vector<uint8_t>> lists[] = {
      {"[9, 8]", {9, 8}}, {"[9, -0, 8]", {9, 0, 8}}, {"[-0]", {0}}};
  for (const auto& [text, bytes] : lists) {
    for (const Json& v : both_forms(text)) {
      SCOPED_TRACE(text);
      auto r = read_bytes(v);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, bytes);
    }
  }
}

// The first slug is a number and would fail as a string, so success shows that the earlier value
// is dropped before any field is read. The empty source_md counts as present.
TEST(ValueReaderTest, RepeatedKeyKeepsLastValue) {
  auto r = read_record(Json::parse(R"({"slug":1,"slug":"b","source_md":""})"), note_layout());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->slug, "b");
}

// For an optional argument, null and absence both succeed with nullopt, even with the plain
// read_string, but a value of the wrong kind is still an error. The outer result tells whether
// reading worked, the inner optional whether there was a value.
TEST(CommandArgsTest, RequiredAndOptionalArguments) {
  Payload payload{Json::parse(R"({"filePath":"/v/a.md","passphrase":null,"n":5})"), {}};
  CommandArgs args("read_file", payload);
  EXPECT_EQ(*args.required("filePath", read_string), "/v/a.md");
  EXPECT_EQ(args.required("text", read_string).error(),
            "invalid args `text` for command `read_file`: command read_file missing required key "
            "text");
  EXPECT_EQ(args.required("n", read_string).error(),
            "invalid args `n` for command `read_file`: invalid type: integer `5`, expected a "
            "string");
  EXPECT_EQ(*args.optional("passphrase", read_string), std::nullopt);
  EXPECT_EQ(*args.optional("absent", read_string), std::nullopt);
  EXPECT_EQ(args.optional("n", read_string).error(),
            "invalid args `n` for command `read_file`: invalid type: integer `5`, expected a "
            "string");
}

// An array payload yields the same missing-key error as an object without the key, not a complaint
// about its type.
TEST(CommandArgsTest, PayloadThatIsNotAnObjectHasNoKeys) {
  Payload payload{Json::parse("[1,2]"), {}};
  CommandArgs args("unlock_db", payload);
  EXPECT_EQ(args.required("passphrase", read_string).error(),
            "invalid args `passphrase` for command `unlock_db`: command unlock_db missing "
            "required key passphrase");
}

// With a bytes payload, an optional argument does not fall back to nullopt as it does for an
// absent key; both lookups give the same error.
TEST(CommandArgsTest, RawBytesPayloadIsRefusedEvenForOptionalArguments) {
  Payload payload{Json(), std::vector<uint8_t>{1, 2}};
  CommandArgs args("check_db_passphrase", payload);
  const std::string expected =
      "invalid args `passphrase` for command `check_db_passphrase`: command check_db_passphrase "
      "expected a value for key passphrase but the IPC call used a bytes payload";
  EXPECT_EQ(args.optional("passphrase", read_string).error(), expected);
  EXPECT_EQ(args.required("passphrase", read_string).error(), expected);
}

}  // namespace
}  // namespace quillory::ipc

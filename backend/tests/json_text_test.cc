/*
 * Holds parse_json and append_compact_json to nlohmann's behaviour, with its dump and parse as the
 * reference in many cases. Parsing gives a ParsedJson whose empty error means success; on failure
 * the value is null. The one deliberate difference is that a non-empty array of integers from 0 to
 * 255 is read as a single binary value, and the writer turns it back into numbers. Several tests
 * therefore write a value and read it again to check both directions together.
 */
#include "ipc/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillory::ipc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Fails the calling test if the value cannot be written, but carries on and returns whatever text
// was produced.
std::string compact(const ordered_json& value) {
  std::string out;
  EXPECT_TRUE(append_compact_json(value, out));
  return out;
}

TEST(JsonTextTest, ReadsValuesAsNlohmannKindsAndTexts) {
  struct Case {
    std::string text;
    json::value_t kind;
    std::string written;  // nlohmann's compact text of the value read
  };
  // Numbers change kind at the edges of 64 bits: 18446744073709551615 is the largest unsigned
  // value, and one more becomes a float. "-0" is read as an integer and so loses its sign. 1e-400
  // is too small for a double and becomes 0.0, whereas 1e400 is refused in the next test. A
  // leading byte-order mark is skipped, and an escaped NUL stays inside the string.
  const std::vector<Case> cases = {
      {"0", json::value_t::number_unsigned, "0"},
      {"-0", json::value_t::number_integer, "0"},
      {"18446744073709551615", json::value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", json::value_t::number_float, "1.8446744073709552e+19"},
      {"-9223372036854775808", json::value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", json::value_t::number_float, "-9.223372036854776e+18"},
      {"1.5", json::value_t::number_float, "1.5"},
      {"1E2", json::value_t::number_float, "100.0"},
      {"-2.5e-3", json::value_t::number_float, "-0.0025"},
      {"1e-400", json::value_t::number_float, "0.0"},
      {" \t\r\n true \n", json::value_t::boolean, "true"},
      {"null", json::value_t::null, "null"},
      {"\xEF\xBB\xBF[false]", json::value_t::array, "[false]"},
      {R"("a\"\\\/\b\f\n\r\t\u00e9\u0000z")", json::value_t::string,
       std::string(R"("a\"\\/\b\f\n\r\t)") + "\xC3\xA9" + R"(\u0000z")"},
      {R"("\ud83d\ude00 \uD83D\uDE00")", json::value_t::string,
       "\"\xF0\x9F\x98\x80 \xF0\x9F\x98\x80\""},
      {"\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\"", json::value_t::string,
       "\"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\""},
      // The last of repeated keys wins, also over a container; keys come out sorted.
      {R"({"b":1,"a":{"x":[1]},"a":2})", json::value_t::object, R"({"a":2,"b":1})"},
      {R"({"a":[],"a":{"k":[{}]}})", json::value_t::object, R"({"a":{"k":[{}]}})"},
      {R"( [ 1 , [ ] , { } , [ [ "x" ] ] ] )", json::value_t::array, R"([1,[],{},[["x"]]])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedJson r = parse_json(c.text);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.value.type(), c.kind);
    EXPECT_EQ(r.value.dump(), c.written);
  }
}

TEST(JsonTextTest, RefusesWhatIsNotOneJsonValue) {
  const std::vector<std::string> texts = {
      "",
      "  ",
      "[1,]",
      R"({"a":1,})",
      "{1:2}",
      R"({"a" 1})",
      "[1 2]",
      "[1] x",
      "01",
      "1.",
      "1e",
      "-",
      "+1",
      ".5",
      "1e400",
      "tru",
      "nul",
      "True",
      R"("abc)",
      R"("\x")",
      R"("\u12")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      "\"a\nb\"",
      "\"\x1f\"",
      "\"\xFF\"",
      "\"\xC0\xAF\"",          // overlong "/"
      "\"\xED\xA0\x80\"",      // a surrogate written in UTF-8
      "\"\xF4\x90\x80\x80\"",  // above U+10FFFF
      "\"\xE6\x97\"",          // cut inside a character
      "\xEF\xBB",              // half a byte-order mark
      "[",
      "{\"a\":",
      // Near misses of an array of bytes.
      "[1,2",
      "[1,,2]",
      "[01]",
      "[1,2,]",
      "[7 8]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const ParsedJson r = parse_json(text);
    EXPECT_NE(r.error, "");
    // A failed parse must not hand back the part it had already read.
    EXPECT_TRUE(r.value.is_null());
  }
}

TEST(JsonTextTest, NestingIsLimited) {
  const auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_EQ(parse_json(nested(kMaxRequestDepth, '[', ']')).error, "");
  // The brackets at bytes 0 to 511 open levels 1 to 512, so the one at byte 512 is the first too
  // many.
  EXPECT_EQ(parse_json(nested(kMaxRequestDepth + 1, '[', ']')).error,
            "nested deeper than 512 levels at byte 512");
  // The request a hostile page would send: far deeper, mixing objects and arrays.
  std::string deep = R"({"cmd":"greet","args":{"name":)";
  // Each round opens two levels and closes none. The text is also cut short, yet the depth error
  // must come first, since it is met long before the end.
  for (int i = 0; i < 100000; ++i) deep += R"({"a":[)";
  const ParsedJson r = parse_json(deep);
  EXPECT_EQ(r.error.rfind("nested deeper than 512 levels", 0), 0u) << r.error;

  EXPECT_EQ(parse_json("[[1]]", 2).error, "");
  // The array at byte 0 uses up the single level, so the object at byte 1 is refused.
  EXPECT_EQ(parse_json(R"([{"a":1}])", 1).error, "nested deeper than 1 levels at byte 1");
  EXPECT_EQ(parse_json("[]", 0).error, "nested deeper than 0 levels at byte 0");
  // An array of bytes counts as a level like any other, even though it ends up as one binary
  // value; a bare number, tested last, needs none.
  EXPECT_EQ(parse_json("[1,2]", 0).error, "nested deeper than 0 levels at byte 0");
  EXPECT_EQ(parse_json("[[1,2]]", 1).error, "nested deeper than 1 levels at byte 1");
  EXPECT_EQ(parse_json("7", 0).error, "");
}

// Every run boundary of the eight-byte scans: one special byte at each position of
// texts around the word size, written and read back.
TEST(JsonTextTest, StringsRoundTripWithSpecialBytesAnywhere) {
  // The first four have to be escaped; \x7f and the multi-byte characters are written as they are.
  const std::vector<std::string> specials = {
      "\"", "\\", "\n", "\x1f", "\x7f", "\xC3\xA9", "\xF0\x9F\x98\x80"};
  // Lengths up to 19 reach past two eight-byte words, and `at` includes both ends of the text. For
  // example, with length 8 and at 8 the special character is the first one after a full word.
  for (size_t length = 0; length <= 19; ++length) {
    for (size_t at = 0; at <= length; ++at) {
      for (const auto& special : specials) {
        std::string text(length, 'a');
        text.insert(at, special);
        SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
        const std::string written = compact(ordered_json(text));
        EXPECT_EQ(written, ordered_json(text).dump());
        const ParsedJson back = parse_json(written);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.value.get<std::string>(), text);
      }
    }
  }
}

// Bytes in a request become one binary value; every other array, including the near
// misses, is read element by element as nlohmann reads it.
TEST(JsonTextTest, ArraysOfBytesAreReadAsOneBinaryValue) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  };
  // These cover one, two and three digits, the highest byte value, and white space at every place
  // between the tokens.
  const std::vector<Case> binaries = {
      {"[0]", {0}},
      {"[255,0,10,99,100]", {255, 0, 10, 99, 100}},
      {" [ 1 ,\n2\t, 3 ] ", {1, 2, 3}},
  };
  for (const auto& c : binaries) {
    SCOPED_TRACE(c.text);
    const ParsedJson r = parse_json(c.text);
    ASSERT_EQ(r.error, "");
    ASSERT_TRUE(r.value.is_binary());
    EXPECT_EQ(std::vector<uint8_t>(r.value.get_binary()), c.bytes);
  }
  // Each holds something that is not a plain integer from 0 to 255, or nothing at all. In
  // "[2,1000]" this shows after a valid first element, which must still be in the result.
  const std::vector<std::string> arrays = {"[]",        "[256]",    "[-1]",    "[-0]",
                                           "[1.0]",     "[1e2]",    "[1,-1]",  "[1,\"a\"]",
                                           "[1,[256]]", "[1,null]", "[2,1000]"};
  for (const auto& text : arrays) {
    SCOPED_TRACE(text);
    const ParsedJson r = parse_json(text);
    ASSERT_EQ(r.error, "");
    // nlohmann does not treat a binary value and an array as equal, so this fails if one of these
    // was read as bytes.
    EXPECT_EQ(r.value, json::parse(text));
  }
  // Inside objects and arrays, and as the last of repeated keys.
  const ParsedJson nested = parse_json(R"({"a":[[1],[2,300]],"b":[9],"b":[4,5]})");
  // The decision is made for each array separately: [1] becomes binary while its neighbour [2,300]
  // stays an array.
  ASSERT_EQ(nested.error, "");
  EXPECT_TRUE(nested.value["a"][0].is_binary());
  EXPECT_TRUE(nested.value["a"][1].is_array());
  EXPECT_EQ(std::vector<uint8_t>(nested.value["b"].get_binary()), (std::vector<uint8_t>{4, 5}));
}

TEST(JsonTextTest, BinaryValuesAreWrittenAsArraysOfNumbers) {
  std::vector<uint8_t> every(256);
  for (int b = 0; b < 256; ++b) every[b] = static_cast<uint8_t>(b);
  const std::string written = compact(ordered_json::binary(every));
  // The reference is built from the vector as an ordinary array, because nlohmann's dump of a
  // binary value is an object and not a list of numbers.
  EXPECT_EQ(written, ordered_json(every).dump());
  const ParsedJson back = parse_json(written);
  ASSERT_EQ(back.error, "");
  EXPECT_EQ(std::vector<uint8_t>(back.value.get_binary()), every);

  // An empty binary value does not survive a round trip as binary, since "[]" is read as an
  // ordinary empty array.
  EXPECT_EQ(compact(ordered_json::binary({})), "[]");
  // A value read from a request, written back as it came.
  const ParsedJson event = parse_json(R"({"payload":{"bytes":[7,0,255]},"name":"x"})");
  std::string out;
  ASSERT_TRUE(append_compact_json(event.value, out));
  // "name" moves to the front because the parsed object keeps its keys sorted.
  EXPECT_EQ(out, R"({"name":"x","payload":{"bytes":[7,0,255]}})");
}

TEST(JsonTextTest, WritesNumbersAndStructuresAsNlohmann) {
  // An ordered_json object keeps its keys in order of insertion, so the expected text follows the
  // assignments below.
  ordered_json v = ordered_json::object();
  v["z"] = 1.0;
  v["a"] = -0.0;
  v["big"] = 1e21;
  v["tenth"] = 0.1;
  // JSON has no NaN, so null is written in its place.
  v["nan"] = std::numeric_limits<double>::quiet_NaN();
  v["neg"] = int64_t{-42};
  v["list"] = {uint64_t{7}, true, nullptr, ordered_json::array(), ordered_json::object()};
  // A control character is escaped in a key just as in a value, while 0x7f goes out unescaped.
  v["\x01key"] = "\x7f";
  EXPECT_EQ(compact(v),
            "{\"z\":1.0,\"a\":-0.0,\"big\":1e+21,\"tenth\":0.1,\"nan\":null,\"neg\":-42,"
            "\"list\":[7,true,null,[],{}],\"\\u0001key\":\"\x7f\"}");
}

TEST(JsonTextTest, RefusesToWriteInvalidUtf8AnywhereInTheValue) {
  // The bad bytes sit in a value, in a key and in a later array element, so each of these places
  // must be checked. The text left in `out` after a failure is not tested and should not be relied
  // on.
  for (const ordered_json& v : {ordered_json{{"name", "\xE6\x97"}}, ordered_json{{"\xFF", 1}},
                                ordered_json::array({"ok", "\xC0"})}) {
    std::string out;
    EXPECT_FALSE(append_compact_json(v, out)) << out;
  }
}

}  // namespace
}  // namespace quillory::ipc

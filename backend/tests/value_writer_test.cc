/*
 * Pins the exact text that encode_compact and encode_pretty give for ordered JSON values, and the
 * error returned when a string is not valid UTF-8.
 */
#include "ipc/value_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillory::ipc {
namespace {

TEST(ValueWriterTest, CompactEscapes) {
  OrderedJson v = std::string("a\tb\x01\"\\/\xc3\xa9\b\f\n\r");
  EXPECT_EQ(*encode_compact(v), "\"a\\tb\\u0001\\\"\\\\/\xc3\xa9\\b\\f\\n\\r\"");
}

TEST(ValueWriterTest, CompactRecordKeepsDeclarationOrderAndNulls) {
  OrderedJson v = OrderedJson::object();
  // The largest uint64_t, which would lose digits if it passed through a double.
  v["zeta"] = uint64_t{18446744073709551615u};
  v["alpha"] = nullptr;
  v["bytes"] = std::vector<uint8_t>{137, 80, 78};
  v["list"] = OrderedJson::array();
  EXPECT_EQ(*encode_compact(v),
            R"({"zeta":18446744073709551615,"alpha":null,"bytes":[137,80,78],"list":[]})");
}

TEST(ValueWriterTest, PrettyForm) {
  OrderedJson v = OrderedJson::object();
  v["storageBackend"] = "filesystem";
  v["favourites"] = OrderedJson::array();
  v["plugins"] = OrderedJson::object();
  v["recent"] = {"a"};
  EXPECT_EQ(*encode_pretty(v),
            "{\n  \"storageBackend\": \"filesystem\",\n  \"favourites\": [],\n  \"plugins\": {},\n"
            "  \"recent\": [\n    \"a\"\n  ]\n}");
}

TEST(ValueWriterTest, InvalidUtf8IsAJsonError) {
  // The byte 0xff cannot occur in UTF-8.
  OrderedJson v = {{"file_path", std::string("/v/\xff.md")}};
  auto r = encode_compact(v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "JSON error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quillory::ipc

/*
 * Checks how a request path is turned into one of the web files built into the program. The
 * fixture packs small texts with Brotli and lays them out as a table, so lookup_asset() can be
 * tried on known keys; two further tests use an empty table and the built-in one. Percent decoding
 * is tested by itself at the end.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assets.h"

namespace quillory::shell {
namespace {

std::vector<unsigned char> pack(const std::string& text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  // On entry size is the room in the buffer, on return the number of bytes written, so the buffer
  // is cut to it afterwards.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const AssetResponse& r) { return std::string(r.body.begin(), r.body.end()); }

class AssetLookupTest : public ::testing::Test {
 protected:
  AssetLookupTest() {
    // Sorted by key, as the build writes the table.
    add("/about.html", "<!doctype html><p>about</p>");
    add("/assets/favicon-CgfIApnS.svg", "<?xml version=\"1.0\"?><svg/>");
    add("/assets/index-AbCd1234.js", "export const answer = 42;\n");
    // The length is given because the text holds zero bytes; taken as a plain C string it would
    // end after "wOF2".
    add("/assets/katex-X1.woff2", std::string("wOF2\0\0\0\1rest", 12));
    add("/docs/index.html", "<html><p>docs</p></html>");
    add("/index.html", "<!DOCTYPE html><title>Quillory</title>");
    add("/\xc3\xa9t\xc3\xa9.css", "p{}");
    // The rows point at bytes owned by packed_, so they are built after the last add(), and
    // packed_ must stay as it is while table_ is in use.
    for (size_t i = 0; i < keys_.size(); ++i) {
      table_.push_back({keys_[i], packed_[i].data(), packed_[i].size()});
    }
  }
  void add(std::string key, const std::string& text) {
    keys_.push_back(std::move(key));
    packed_.push_back(pack(text));
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> packed_;
  std::vector<EmbeddedAsset> table_;
};

TEST_F(AssetLookupTest, FallbacksAndContentTypes) {
  // A path can match a key as it is, with ".html" added, or as a folder with its own index.html.
  // Anything else gets the boot page, even a missing script, which then arrives as text/html.
  const struct {
    const char* path;
    const char* key;
    const char* mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/test", "/index.html", "text/html"},
      {"/missing/deep/path.js", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/index-AbCd1234.js", "/assets/index-AbCd1234.js", "text/javascript"},
      {"/assets/katex-X1.woff2", "/assets/katex-X1.woff2", "application/font-woff"},
      {"/assets/favicon-CgfIApnS.svg", "/assets/favicon-CgfIApnS.svg", "image/svg+xml"},
      {"/%C3%A9t%C3%A9.css", "/\xc3\xa9t\xc3\xa9.css", "text/css"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    auto r = lookup_asset(table_, tc.path);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->key, tc.key);
    EXPECT_EQ(r->mime, tc.mime);
  }
}

TEST_F(AssetLookupTest, ModuleComesBackByteForByte) {
  auto r = lookup_asset(table_, "/assets/index-AbCd1234.js");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(text_of(*r), "export const answer = 42;\n");
}

TEST(AssetTableTest, WithoutBootPageNothingAnswers) {
  // The fallback needs /index.html in the table too, so here even "/" has no answer.
  EXPECT_FALSE(lookup_asset({}, "/").has_value());
}

TEST(AssetTableTest, BuiltInTableHasTheBootPageWithItsSplash) {
  auto r = lookup_asset(embedded_assets(), "/");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->mime, "text/html");
  EXPECT_NE(text_of(*r).find("boot-splash"), std::string::npos);
}

TEST(PercentDecodeTest, DecodesOnceAndReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_utf8("a%20b"), "a b");
  // "%25" becomes "%" and the "41" behind it stays as text; a second pass would wrongly turn the
  // result into "A".
  EXPECT_EQ(percent_decode_utf8("%2541"), "%41");
  EXPECT_EQ(percent_decode_utf8("100%"), "100%");
  EXPECT_EQ(percent_decode_utf8("%zz%4"), "%zz%4");
  // The byte FF cannot occur in UTF-8, so U+FFFD, bytes EF BF BD, takes its place. Incomplete or
  // non-hex escapes, as in the rows above, stay as typed.
  EXPECT_EQ(percent_decode_utf8("%FFok"), "\xEF\xBF\xBDok");
  EXPECT_EQ(percent_decode_utf8("%E2%82%AC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace quillory::shell

/*
 * Checks how conversion options are read from JSON, as an object with named fields or as an array
 * in field order, and which message each malformed value gives. Fields left out keep their
 * defaults in both forms. The mode names are also written out and read back, which ties the writer
 * to the reader.
 */
#include "markdown/md_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::markdown {
namespace {

using ipc::Json;

TEST(MdToHtmlOptionsReader, FieldsAndDefaults) {
  auto empty = read_md_to_html_options(Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->wikilink_mode, WikilinkMode::kStyled);
  EXPECT_TRUE(empty->gfm);
  EXPECT_TRUE(empty->strip_frontmatter);
  EXPECT_TRUE(empty->wikilink_resolver.empty());

  auto from_array = read_md_to_html_options(Json::array());
  ASSERT_TRUE(from_array);
  EXPECT_TRUE(from_array->gfm && from_array->strip_frontmatter);

  // Unknown keys are skipped: wikilinkMode does not override wikilink_mode, so the mode stays
  // plain.
  auto full = read_md_to_html_options(Json::parse(
      R"({"wikilink_mode":{"plain":null},"wikilink_resolver":{"A":"./a.html"},"gfm":false,)"
      R"("strip_frontmatter":false,"wikilinkMode":"link_if_resolved","other":[1]})"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->wikilink_mode, WikilinkMode::kPlain);
  EXPECT_EQ(full->wikilink_resolver.at("A"), "./a.html");
  EXPECT_FALSE(full->gfm);
  EXPECT_FALSE(full->strip_frontmatter);

  // The array order is mode, resolver, gfm, strip_frontmatter. The false here is thus gfm, and the
  // absent fourth element leaves stripping on.
  auto partial = read_md_to_html_options(Json::parse(R"(["link_if_resolved", {}, false])"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->wikilink_mode, WikilinkMode::kLinkIfResolved);
  EXPECT_FALSE(partial->gfm);
  EXPECT_TRUE(partial->strip_frontmatter);

  const MdToHtmlOptions absent = MdToHtmlOptions::when_absent();
  EXPECT_FALSE(absent.gfm);
  EXPECT_FALSE(absent.strip_frontmatter);
}

TEST(MdToHtmlOptionsReader, Refusals) {
  // Null does not stand for a default: a field that is present must have its proper type. Mode
  // names are case-sensitive, a mode map needs exactly one key with a null value, and the array
  // row fails because five elements exceed the four fields.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"gfm":null})", "invalid type: null, expected a boolean"},
      {R"({"strip_frontmatter":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"wikilink_mode":"Styled"})",
       "unknown variant `Styled`, expected one of `styled`, `link_if_resolved`, `plain`"},
      {R"({"wikilink_mode":null})", "invalid type: null, expected string or map"},
      {R"({"wikilink_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"wikilink_mode":{"plain":null,"styled":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"wikilink_mode":{"plain":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"wikilink_resolver":[]})", "invalid type: sequence, expected a map"},
      {R"({"wikilink_resolver":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {R"(["styled",{},true,true,1])", "invalid length 5, expected fewer elements in array"},
      {R"("styled")", "invalid type: string \"styled\", expected struct MdToHtmlOptions"},
      {R"(3)", "invalid type: integer `3`, expected struct MdToHtmlOptions"},
  };
  for (const auto& [json, message] : cases) {
    auto r = read_md_to_html_options(Json::parse(json));
    ASSERT_FALSE(r) << json;
    EXPECT_EQ(r.error(), message) << json;
  }
}

TEST(WikilinkModeNames, RoundTrip) {
  // A new mode has to be added to this list by hand to be covered.
  for (auto mode : {WikilinkMode::kStyled, WikilinkMode::kLinkIfResolved, WikilinkMode::kPlain}) {
    auto r = read_wikilink_mode(Json(std::string(wikilink_mode_name(mode))));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, mode);
  }
}

}  // namespace
}  // namespace quillory::markdown

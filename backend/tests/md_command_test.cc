/*
 * Runs the Markdown command the way a caller reaches it, from JSON arguments to HTML or an error
 * text. Each test builds the argument object as text and passes it through one helper, which wraps
 * it in a payload and calls the command. What matters here is the handling of the opts argument
 * and the exact wording of refusals, not the rendering.
 */
#include "markdown/md_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillory::markdown {
namespace {

using ipc::Json;

ipc::Read<std::string> call(const std::string& args) {
  const ipc::Payload payload{Json::parse(args), std::nullopt};
  return md_to_html_command(ipc::CommandArgs(kMdToHtmlCommand, payload));
}

constexpr const char* kNote = "---\ntitle: t\n---\n# Head\n\n~~x~~ [[A b]]\n";

TEST(MdToHtmlCommand, OptionDefaultsDependOnWhetherOptionsAreGiven) {
  // dump() quotes the note and escapes its newlines, so it can be spliced into the JSON texts
  // below.
  const std::string md = Json(kNote).dump();
  auto absent = call(R"({"md":)" + md + "}");
  auto null = call(R"({"md":)" + md + R"(,"opts":null})");
  auto empty = call(R"({"md":)" + md + R"(,"opts":{}})");
  auto empty_array = call(R"({"md":)" + md + R"(,"opts":[]})");
  auto dialog = call(R"({"md":)" + md + R"(,"opts":{"wikilink_mode":"styled"}})");
  ASSERT_TRUE(absent && null && empty && empty_array && dialog);
  EXPECT_EQ(*absent, *null);
  // A missing or null opts means plain conversion: front matter kept, no heading anchor, tildes
  // untouched. An opts value that is present but empty selects the full defaults instead.
  EXPECT_NE(absent->find("title: t"), std::string::npos) << *absent;
  EXPECT_NE(absent->find("<h1>Head</h1>"), std::string::npos) << *absent;
  EXPECT_NE(absent->find("~~x~~"), std::string::npos) << *absent;
  EXPECT_EQ(*empty, *empty_array);
  EXPECT_EQ(*empty, *dialog);
  EXPECT_EQ(empty->find("title: t"), std::string::npos) << *empty;
  EXPECT_NE(empty->find("id=\"h-head\""), std::string::npos) << *empty;
  EXPECT_NE(empty->find("<del>x</del> <a href=\"#wikilink-a-b\">A b</a>"), std::string::npos)
      << *empty;

  // The mode may also be a map of its name to null. The key wikilinkMode is unknown and ignored,
  // even though its value 1 would be no valid mode.
  auto plain = call(R"({"md":"[[a|b]]","opts":{"wikilink_mode":{"plain":null},"wikilinkMode":1}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "<p>b</p>\n");
}

TEST(MdToHtmlCommand, ArgumentErrorsNameTheArgument) {
  // In the second row both arguments are bad and only md is reported, so md has to be read before
  // opts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"opts":{}})",
       "invalid args `md` for command `publish_md_to_html`: command publish_md_to_html missing "
       "required key md"},
      {R"({"md":5,"opts":"bad"})",
       "invalid args `md` for command `publish_md_to_html`: invalid type: integer `5`, expected "
       "a string"},
      {R"({"md":"x","opts":{"gfm":null}})",
       "invalid args `opts` for command `publish_md_to_html`: invalid type: null, expected a "
       "boolean"},
      {R"({"md":"x","opts":{"wikilink_mode":{"plain":true}}})",
       "invalid args `opts` for command `publish_md_to_html`: invalid type: boolean `true`, "
       "expected unit"},
      {R"({"md":"x","opts":true})",
       "invalid args `opts` for command `publish_md_to_html`: invalid type: boolean `true`, "
       "expected struct MdToHtmlOptions"},
  };
  for (const auto& [args, message] : cases) {
    auto r = call(args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error(), message) << args;
  }
}

}  // namespace
}  // namespace quillory::markdown

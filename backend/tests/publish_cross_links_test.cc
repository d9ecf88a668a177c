// Links among the notes of a collection: wikilink targets found outside code, the
// resolver's keys, the collection order with previous/next, and backlink panels.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "publish/publishers/cross_links.h"

namespace quillory::publish {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Slugs = std::vector<std::string>;

// Expected slugs come in the order the targets first appear, and a repeated slug is dropped:
// [[B]], [[a]], [[b]] give b, a. Three spellings of Getting Started fold into one slug, the text
// after a bar plays no part, and a target that is blank gives nothing.
TEST(CrossLinksTest, WikilinkTargetsOutsideCode) {
  const struct {
    const char* markdown;
    Slugs slugs;
  } cases[] = {
      {"[[Getting Started]], [[getting-started|the guide]], [[ Getting   Started ]]",
       {"getting-started"}},
      {"[[B]] then [[a]] then [[b]]", {"b", "a"}},
      {"[[]] [[|text]] [[ | x]]", {}},
      {"[[Note#Part]]", {"note-part"}},
      {"[[x] still]] [[[y]]", {"x-still", "y"}},
      {"[[open\nclose]] [[z]]", {"z"}},
      {"no closer [[a and [[b", {}},
      // Code spans, fenced and indented code hold text, not links.
      {"`[[a]]` [[b]]", {"b"}},
      {"``x ` [[a]] y`` [[b]]", {"b"}},
      {"`code\nover [[a]] lines` [[b]]", {"b"}},
      {"a `[[b]] with no closing backtick", {"b"}},
      {"\\`[[a]]` [[b]]", {"a", "b"}},
      {"```js\n[[a]]\n```\n[[b]]", {"b"}},
      {"~~~~\n[[a]]\n~~~\n[[c]]\n~~~~\n[[b]]", {"b"}},
      {"```\n[[a]] never closed", {}},
      {"para\n\n    [[a]]\n\n    [[c]]\n\n[[b]]", {"b"}},
      {"para\n    [[a]] continues the paragraph", {"a"}},
      {"- item\n\n    [[a]] in the item", {"a"}},
      {"- item\n\n    ```\n    [[a]]\n    ```\n[[b]]", {"b"}},
  };
  // The cases share one expectation, so the markdown is printed to tell which of them failed.
  for (const auto& c : cases) {
    EXPECT_EQ(extract_wikilink_slugs(c.markdown), c.slugs) << c.markdown;
  }
}

NoteInput input(std::string slug, std::string title) {
  NoteInput n;
  n.slug = std::move(slug);
  n.title = std::move(title);
  return n;
}

// Each note is entered under its title and its slug, both also with ".md" added. The third note's
// title "intro" is the second note's slug, which sets up the clash checked below.
TEST(CrossLinksTest, ResolverKeysAndLaterNotesWin) {
  const std::vector<NoteInput> notes = {input("meeting-notes", "Meeting Notes"),
                                        input("intro", "Intro"), input("other", "intro")};
  // The second argument picks the layout: true gives "./slug.html", false gives "../slug/".
  const auto flat = build_wikilink_resolver(notes, true);
  for (const char* key : {"Meeting Notes", "Meeting Notes.md", "meeting-notes", "meeting-notes.md"})
    EXPECT_EQ(flat.at(key), "./meeting-notes.html") << key;
  // Keys match by exact case, and only the title as written is entered, not its lower-case form.
  EXPECT_FALSE(flat.contains("meeting notes"));
  // A title equal to an earlier slug takes that key over.
  EXPECT_EQ(flat.at("intro"), "./other.html");
  // The capital "Intro" differs from the disputed key "intro", so it still leads to the second
  // note.
  EXPECT_EQ(flat.at("Intro"), "./intro.html");
  EXPECT_EQ(build_wikilink_resolver(notes, false).at("Intro"), "../intro/");
}

RenderedNote note(std::string slug, std::string title, std::string date, std::string md,
                  std::string excerpt = "") {
  RenderedNote n;
  n.slug = std::move(slug);
  n.title = std::move(title);
  n.date_iso = std::move(date);
  n.source_md = std::move(md);
  n.excerpt = std::move(excerpt);
  return n;
}

TEST(CrossLinksTest, NeighboursFollowTheDatesNewestFirst) {
  const std::vector<RenderedNote> notes = {
      note("new", "New & <b>", "2024-03-01", ""), note("old", "Old", "2024-01-15", ""),
      note("mid", "Mid", "2024-02-10", ""), note("bare", "Bare", "", "")};
  const CollectionLinks links(notes, true);
  // The order holds indexes into the input: new (0), mid (2), old (1), and the undated note last.
  EXPECT_EQ(links.order(), (std::vector<size_t>{0, 2, 1, 3}));
  // The argument is a position in order(), not an index into notes. Position 1 is Mid, so its
  // neighbours are New and Old; index 1 would have been Old.
  EXPECT_EQ(links.prev_next_html(1),
            "<nav class=\"post-nav\" aria-label=\"Post navigation\"><a class=\"prev\" "
            "href=\"./new.html\"><span class=\"label\">&larr; Previous</span><span "
            "class=\"title\">New &amp; &lt;b&gt;</span></a><a class=\"next\" "
            "href=\"./old.html\"><span class=\"label\">Next &rarr;</span><span "
            "class=\"title\">Old</span></a></nav>");
  // At either end of the collection an empty span fills the place of the absent link, so the nav
  // keeps two children.
  EXPECT_THAT(links.prev_next_html(0), HasSubstr("<span class=\"prev empty\"></span><a"));
  EXPECT_THAT(links.prev_next_html(3), HasSubstr("</a><span class=\"next empty\"></span></nav>"));
  EXPECT_THAT(CollectionLinks(notes, false).prev_next_html(1), HasSubstr("href=\"../new/\""));

  const std::vector<RenderedNote> one = {note("solo", "Solo", "1", "[[solo]]")};
  const CollectionLinks alone(one, true);
  // A lone note gets no nav at all, instead of one with two empty spans.
  EXPECT_EQ(alone.prev_next_html(0), "");
  EXPECT_EQ(alone.backlinks_html(0), "") << "a note never links back to itself";

  // Unix seconds order as numbers.
  const std::vector<RenderedNote> numbers = {note("a", "A", "999999999", ""),
                                             note("b", "B", "1000000000", "")};
  // Compared as text, "999999999" would come out as the newer one; as a number it is the smaller,
  // so note 1 goes first.
  EXPECT_EQ(CollectionLinks(numbers, true).order(), (std::vector<size_t>{1, 0}));
}

TEST(CrossLinksTest, BacklinksFindTargetsBySlugThenTitle) {
  // The dates fall from 5 to 2, so the sorted order equals the input order and the numbers passed
  // below fit both.
  const std::vector<RenderedNote> notes = {
      note("misc", "Other Note", "5", "", "About <things>"),
      note("linker", "Linker", "4", "[[Other Note]] [[misc]] [[nowhere]] [[linker]]", "x & y"),
      // "misc" is this note's title's slug too, but the slug of the first wins.
      note("taken", "Misc", "3", "[[Taken]]"),
      note("plain", "Plain", "2", "`[[misc]]` [[Misc]]"),
  };
  const CollectionLinks links(notes, true);
  // Linker is listed twice because [[Other Note]] and [[misc]] are different slugs that reach the
  // same note, one by title and one by slug. Plain counts once, as its first link stands in code,
  // and having no excerpt it gets no excerpt span.
  EXPECT_EQ(links.backlinks_html(0),
            "<aside class=\"backlinks\" aria-label=\"Notes that link here\"><h3 "
            "class=\"backlinks-title\">Notes that link here</h3><ul>"
            "<li><a href=\"./linker.html\"><span class=\"title\">Linker</span><span "
            "class=\"excerpt\">x &amp; y</span></a></li>"
            "<li><a href=\"./linker.html\"><span class=\"title\">Linker</span><span "
            "class=\"excerpt\">x &amp; y</span></a></li>"
            "<li><a href=\"./plain.html\"><span class=\"title\">Plain</span></a></li>"
            "</ul></aside>");
  // The only link to this note is its own, and that one is not counted.
  EXPECT_EQ(links.backlinks_html(1), "");
  EXPECT_EQ(links.backlinks_html(2), "") << "[[Taken]] is the note itself";
  EXPECT_THAT(links.backlinks_html(0), Not(HasSubstr("taken")));
}

}  // namespace
}  // namespace quillory::publish

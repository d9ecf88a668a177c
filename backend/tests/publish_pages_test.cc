// Rendering of published pages: note bodies and their assets, the body reworking,
// the note page, and the site pages, all as texts.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "publish/publishers/body_enhance.h"
#include "publish/publishers/note_body.h"
#include "publish/publishers/note_page.h"
#include "publish/publishers/page_assets.h"
#include "publish/publishers/page_frame.h"
#include "publish/publishers/site_pages.h"

namespace quillory::publish {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The asset whose bytes are "abc" is named by the start of SHA-256("abc").
constexpr std::string_view kAbcName = "ba7816bf8f01cfea";

// Builds just enough of a PNG for its size to be read: the signature, the chunk length and "IHDR"
// take 16 bytes, then come width and height, four bytes each with the highest first. 640 is 0x280
// and becomes 00 00 02 80. The explicit 16 is needed because the literal holds zero bytes, at
// which a plain C string would end.
std::string png_bytes(uint32_t width, uint32_t height) {
  std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      b.push_back(static_cast<char>((v >> shift) & 0xff));
  }
  // Zero bytes stand where the rest of the header would be, so this is not an image that could be
  // decoded.
  return b + std::string(8, '\0');
}

NoteAssetInput asset(std::string_view ext, std::string_view bytes) {
  return NoteAssetInput{std::string(ext), std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

// The keys of the asset map are the references as the markdown writes them, such as "img/a.png",
// not the names of the files produced.
NoteInput note_with(std::string md, std::map<std::string, NoteAssetInput> assets = {}) {
  NoteInput note;
  note.slug = "intro";
  note.title = "Intro";
  note.date_iso = "1714521600";
  note.source_md = std::move(md);
  note.assets = std::move(assets);
  return note;
}

// The text between the first `open` and the next `close`.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
  // If either mark is absent the result is empty. The JSON tests lean on this: parsing an empty
  // text throws, so a page without its JSON block fails the test.
  const size_t a = text.find(open);
  if (a == std::string::npos) return {};
  const size_t b = text.find(close, a + open.size());
  return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

TEST(NoteBodyTest, AssetReferencesBecomeContentNamedFiles) {
  const std::string ref = fmt::format("./{}.png", kAbcName);
  // A markdown image is rewritten only when its whole destination is a key of the map, give or
  // take outer spaces or angle brackets. A title, another letter case, an escaped "!" or a line
  // break before the parenthesis leaves it alone. In an img tag the value has to be quoted, and
  // srcset is not mistaken for src.
  const struct {
    const char* md;
    bool rewritten;
  } cases[] = {
      {"![A](img/a.png)", true},
      {"![A]( img/a.png )", true},
      {"![A](<img/a.png>)", true},
      {R"(![a\]b](img/a.png))", true},
      {"![A](img/a.png \"title\")", false},
      {"![A](img/A.png)", false},
      {"![A](other.png)", false},
      {R"(\![A](img/a.png))", false},
      {"![A]\n(img/a.png)", false},
      {R"(<img src="img/a.png">)", true},
      {R"(<IMG SRC='img/a.png'>)", true},
      {R"(<img src = "img/a.png">)", true},
      {"<img src=img/a.png>", false},
      {R"(<img srcset="x 2x" src="img/a.png">)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.md);
    // The note's map knows one asset, so a case marked false fails to match by its form or its
    // name, not for want of the file.
    const RenderedNote out =
        render_note_body(note_with(c.md, {{"img/a.png", asset("png", "abc")}}), {});
    EXPECT_EQ(out.body_html.find(ref) != std::string::npos, c.rewritten) << out.body_html;
  }

  // Case and quotes of a rewritten tag stay its own; only data-src changes when both
  // name the asset, and src changes when data-src names none.
  auto html = [](const char* md) {
    return render_note_body(note_with(md, {{"img/a.png", asset("png", "abc")}}), {}).body_html;
  };
  EXPECT_THAT(html("<IMG SRC='img/a.png'>"), HasSubstr(fmt::format("<IMG SRC='{}'>", ref)));
  EXPECT_THAT(html(R"(<img data-src="img/a.png" src="img/a.png">)"),
              HasSubstr(fmt::format(R"(<img data-src="{}" src="img/a.png">)", ref)));
  EXPECT_THAT(html(R"(<img data-src="nope.png" src="img/a.png">)"),
              HasSubstr(fmt::format(R"(<img data-src="nope.png" src="{}">)", ref)));
  // Without assets nothing is rewritten.
  EXPECT_THAT(render_note_body(note_with(R"(<img src="img/a.png">)"), {}).body_html,
              HasSubstr(R"(<img src="img/a.png">)"));
}

TEST(NoteBodyTest, AssetsAreOneFilePerNameAndExtensionSortedByName) {
  // Four references make three files: z.png and a.png share bytes and extension and fall together,
  // while a.jpg has the same bytes but needs a file of its own.
  const RenderedNote out = render_note_body(note_with("x", {{"z.png", asset("png", "abc")},
                                                            {"a.png", asset("png", "abc")},
                                                            {"a.jpg", asset("jpg", "abc")},
                                                            {"b.gif", asset("gif", "zz")}}),
                                            {});
  std::vector<std::string> names;
  for (const RenderedAsset& a : out.assets) names.push_back(a.file_name());
  ASSERT_EQ(names.size(), 3u);
  // The jpg and the png share the same hash, so the extension settles their order.
  EXPECT_EQ(names[1], fmt::format("{}.jpg", kAbcName));
  EXPECT_EQ(names[2], fmt::format("{}.png", kAbcName));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The source text is kept beside the HTML, because backlinks and the reading time are worked out
  // from it later.
  EXPECT_EQ(out.source_md, "x");
}

TEST(NoteBodyTest, WikilinksResolveOnlyThroughTheResolver) {
  // Only "Note A" is in the resolver. The third link stands in a code span and must stay as text
  // although its target is known.
  const RenderedNote out = render_note_body(note_with("[[Note A]] [[Other]] `[[Note A]]`"),
                                            {{"Note A", "./note-a.html"}});
  EXPECT_THAT(out.body_html, HasSubstr(R"(<a href="./note-a.html">Note A</a>)"));
  // An unknown target still becomes a link, but to a fragment on the same page made from its slug,
  // so it leads to no missing page.
  EXPECT_THAT(out.body_html, HasSubstr(R"(<a href="#wikilink-other">Other</a>)"));
  EXPECT_THAT(out.body_html, HasSubstr("<code>[[Note A]]</code>"));
}

TEST(NoteBodyTest, AssetExtensionsAreLettersAndDigits) {
  // The last of these has 16 characters, the longest accepted; the 17-character one below is
  // refused.
  for (const char* ext : {"png", "JPG", "mp4", "abcdefghijklmnop"}) {
    EXPECT_TRUE(validate_asset_ext(ext)) << ext;
  }
  // An extension ends up in a file name and in an HTML attribute, so quotes, slashes, colons, dots
  // and spaces are refused, as is an empty one.
  for (const char* ext :
       {"", "png\"x", "../x", "a/b", "a\\b", "a:b", "tar.gz", "abcdefghijklmnopq", "p g"}) {
    auto r = validate_asset_ext(ext);
    ASSERT_FALSE(r) << ext;
    EXPECT_EQ(r.error().kind, PublishErrorKind::kSchema);
  }
}

TEST(EnhanceBodyTest, LeadingTitleGoesOnlyWhenItIsWhole) {
  // The first h1 is removed together with the blank space around it, whatever the case of the tag
  // or its attributes. It stays when it is never closed or when another heading comes before it;
  // an h1 that stays gets no id.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<h1>Title</h1>\n<p>Text</p>", "<p>Text</p>"},
      {"\n\n<H1 class=\"x\">Title</H1>\n<p>Text</p>", "<p>Text</p>"},
      {"  <h1>Title\n<p>Text</p>", "  <h1>Title\n<p>Text</p>"},
      {"<h2>Sub</h2>\n<h1>Title</h1>",
       "<h2 id=\"sub\">Sub<a class=\"hanchor\" href=\"#sub\" "
       "aria-label=\"Permalink\">#</a></h2>\n<h1>Title</h1>"},
  };
  for (const auto& c : cases) EXPECT_EQ(enhance_note_body(c.in, {}).body, c.out) << c.in;
}

TEST(EnhanceBodyTest, CalloutsByKindInLowerOrUpperCase) {
  // The marker "[!tip] " is cut from the paragraph and the kind supplies the icon and the title.
  // The line break inside the text is kept.
  const std::string quote = "<blockquote>\n<p>[!tip] Remember\nthis</p>\n</blockquote>";
  const std::string card =
      "<aside class=\"callout callout-tip\"><div class=\"callout-title\">&#10024; Tip</div>"
      "<p>Remember\nthis</p>\n</aside>";
  EXPECT_EQ(enhance_note_body(quote, {}).body, card);
  EXPECT_EQ(enhance_note_body("<blockquote>\n<p>[!TIP] Remember\nthis</p>\n</blockquote>", {}).body,
            card);
  // The kind counts in all lower or all upper case only, so "[!Tip]" stays an ordinary blockquote
  // with its marker visible.
  const std::string mixed = "<blockquote>\n<p>[!Tip] x</p>\n</blockquote>";
  EXPECT_EQ(enhance_note_body(mixed, {}).body, mixed);
  // Without a closing blockquote tag there is nothing to turn into the end of the card, so the
  // text is left as it was.
  const std::string open = "<blockquote>\n<p>[!note] never closed</p>";
  EXPECT_EQ(enhance_note_body(open, {}).body, open);
  // A callout inside a callout's content is made a card too; it ends where the outer
  // blockquote does, since the inner one's end closed the outer card.
  const std::string nested =
      "<blockquote>\n<p>[!note] a</p>\n<blockquote>\n<p>[!note] "
      "b</p>\n</blockquote>\n</blockquote>";
  const std::string note_open =
      "<aside class=\"callout callout-note\"><div class=\"callout-title\">&#128221; Note</div><p>";
  EXPECT_EQ(enhance_note_body(nested, {}).body,
            note_open + "a</p>\n" + note_open + "b</p>\n</aside>\n</aside>");
}

TEST(EnhanceBodyTest, CodeBlocksLoseTheirBackgroundAndGainACopyButton) {
  // An inline style would win over the page's style sheet, so the attribute has to go for the
  // theme to colour the block.
  const std::string body =
      enhance_note_body("<pre style=\"background-color:#2b303b;\"><code>x</code></pre>", {}).body;
  EXPECT_EQ(body,
            "<div class=\"codewrap\"><button class=\"copy-code\" type=\"button\" aria-label=\"Copy "
            "code\">Copy</button><pre><code>x</code></pre></div>");
  // An unclosed pre gets neither wrapper nor button. The img already has a loading attribute, so
  // the image step leaves it alone too and the whole text must come back unchanged.
  const std::string unclosed = "<p>a</p><pre>never closed <img src=\"x\" loading=\"lazy\">";
  EXPECT_EQ(enhance_note_body(unclosed, {}).body, unclosed);
}

TEST(EnhanceBodyTest, HeadingsGetUniqueIdsAndTheContentsListsThem) {
  // The second "Intro" becomes intro-1. The heading "Intro 1" would have that id by itself, finds
  // it taken and becomes intro-1-1. The ids are made from rendered HTML, so the letters of an
  // entity count: "A &amp; B" gives a-amp-b.
  const RenderedNote note = render_note_body(
      note_with(
          "## Intro\n\n## Intro\n\n## Intro 1\n\n### A &amp; B\n\n#### Deep\n\n## ![x](y.png)\n"),
      {});
  const EnhancedBody out = enhance_note_body(note.body_html, {});
  for (const char* id : {"intro", "intro-1", "intro-1-1", "a-amp-b", "deep"}) {
    SCOPED_TRACE(id);
    EXPECT_THAT(out.body, HasSubstr(fmt::format("id=\"{0}\">", id)));
    EXPECT_THAT(out.body, HasSubstr(fmt::format("<a class=\"hanchor\" href=\"#{}\"", id)));
  }
  EXPECT_THAT(out.toc, HasSubstr("<li class=\"toc-h2\"><a href=\"#intro-1-1\">Intro 1</a></li>"));
  EXPECT_THAT(out.toc,
              HasSubstr("<li class=\"toc-h3\"><a href=\"#a-amp-b\">A &amp;amp; B</a></li>"));
  // An h4 gets an id and an anchor like the others, but the contents go no deeper than h3.
  EXPECT_THAT(out.toc, Not(HasSubstr("deep")));
  EXPECT_TRUE(out.toc.starts_with("<nav class=\"toc\" aria-label=\"Table of contents\">"));

  // One heading alone makes no table of contents.
  EXPECT_EQ(enhance_note_body("<h2>Only</h2>", {}).toc, "");
}

TEST(EnhanceBodyTest, ImagesLoadLazilyAndPngAssetsKeepTheirSize) {
  // The asset names are 16 hex digits, as real content names are. Only the png has a header from
  // which a size can be read.
  std::vector<RenderedAsset> assets = {
      {"0123456789abcdef", "png", png_bytes(640, 480)},
      {"fedcba9876543210", "jpg", "\xff\xd8\xff" + std::string(40, 'x')}};
  // A size is added only where the address is that of a known png asset, so "a.png" gets just the
  // loading attributes. A tag that already has a loading attribute is not touched, not even to
  // close it with a slash.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"<img src=\"a.png\">", "<img src=\"a.png\" loading=\"lazy\" decoding=\"async\" />"},
      {"<img src=\"./0123456789abcdef.png\" alt=\"x\" />",
       "<img src=\"./0123456789abcdef.png\" alt=\"x\" loading=\"lazy\" decoding=\"async\" "
       "width=\"640\" height=\"480\" />"},
      {"<img src=\"./fedcba9876543210.jpg\">",
       "<img src=\"./fedcba9876543210.jpg\" loading=\"lazy\" decoding=\"async\" />"},
      {"<img src=\"a.png\" loading=\"eager\">", "<img src=\"a.png\" loading=\"eager\">"},
  };
  for (const auto& c : cases) EXPECT_EQ(enhance_note_body(c.in, assets).body, c.out) << c.in;
}

TEST(EnhanceBodyTest, StripTags) {
  // Entities are not decoded and a lone ">" is dropped, which leaves two spaces between c and d.
  // An opening "<" that is never closed takes the rest of the text with it.
  EXPECT_EQ(strip_html_tags("a <b>bold</b> &amp; c > d"), "a bold &amp; c  d");
  EXPECT_EQ(strip_html_tags("x <unclosed tail"), "x ");
}

PageSite site(std::optional<std::string> url = std::nullopt, bool flat = false) {
  return PageSite{std::move(url), "My Site", std::nullopt, flat};
}

// The title and a tag hold characters that HTML and JSON escape differently, so each place on the
// page shows which escaping it got. The body goes through render_note_body, so the page is built
// from a note as publishing makes it.
RenderedNote page_note(std::string md = "Hello") {
  NoteInput in = note_with(std::move(md));
  in.title = R"(Tom & "Jerry")";
  in.tags = {"a&b", "two"};
  return render_note_body(std::move(in), {});
}

// The cut ends at the first closing script tag, as a browser's would. A value containing one would
// therefore truncate the JSON and make the parse fail.
std::string json_ld(const std::string& page) {
  return between(page, "<script type=\"application/ld+json\">", "</script>");
}

TEST(NotePageTest, MetadataIsEscapedForEachPlace) {
  // The address ends in two slashes to show that they are trimmed: the canonical link below has a
  // single one before "intro".
  const std::string page = render_note_page(page_note(), site("https://ex.com/blog//"));
  EXPECT_THAT(page, HasSubstr("<title>Tom &amp; &quot;Jerry&quot;</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>Tom &amp; &quot;Jerry&quot;</h1>"));
  EXPECT_THAT(
      page,
      HasSubstr("<meta property=\"og:title\" content=\"Tom &amp; &quot;Jerry&quot; — My Site\">"));
  EXPECT_THAT(page, HasSubstr("<link rel=\"canonical\" href=\"https://ex.com/blog/intro/\">"));
  EXPECT_THAT(page, HasSubstr("<span class=\"tag\">a&amp;b</span> <span class=\"tag\">two</span>"));
  EXPECT_THAT(page, HasSubstr("<meta name=\"description\" content=\"Published note: Tom &amp; "
                              "&quot;Jerry&quot;\">"));
  EXPECT_THAT(page, HasSubstr(std::string("<style>") + std::string(kPublicThemeCss) + "</style>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));

  // Browsers do not decode entities inside a script element, so the headline must be escaped as
  // JSON and parse back to the raw title, with no &amp; in it.
  const auto ld = nlohmann::json::parse(json_ld(page));
  EXPECT_EQ(ld["headline"], R"(Tom & "Jerry")");
  EXPECT_EQ(ld["@type"], "BlogPosting");
  // The stored date is passed on as it is; only the visible byline turns it into a calendar date.
  EXPECT_EQ(ld["datePublished"], "1714521600");
  EXPECT_EQ(ld["mainEntityOfPage"], "https://ex.com/blog/intro/");
  EXPECT_FALSE(ld.contains("author"));

  // A value cannot close the script element it stands in.
  RenderedNote hostile = page_note();
  // The closing tag tests the way out of the script element, and the backslash at the end tests
  // the way out of the JSON string.
  hostile.title = "</script><script>alert(1)</script>\\";
  const std::string ld_text = json_ld(render_note_page(hostile, site()));
  // The title has to survive the round trip whole. Dropping the "<" would satisfy the next check
  // but not this one.
  EXPECT_EQ(nlohmann::json::parse(ld_text)["headline"], hostile.title);
  EXPECT_THAT(ld_text, Not(HasSubstr("<")));
}

TEST(NotePageTest, AddressesFollowTheLayout) {
  // A flat page lies at /intro.html beside the feed, so its links start with "./". A nested page
  // lies at /intro/, one folder down, and needs "../".
  const std::string flat = render_note_page(page_note(), site("https://ex.com", true));
  EXPECT_THAT(flat, HasSubstr("<meta property=\"og:url\" content=\"https://ex.com/intro.html\">"));
  EXPECT_THAT(flat, HasSubstr("href=\"./feed.xml\""));
  EXPECT_THAT(flat, HasSubstr("<a class=\"back-link\" href=\"./\""));
  // Without a site address no absolute link can be made, so the canonical link and
  // mainEntityOfPage are left out while the relative links stay.
  const std::string nested = render_note_page(page_note(), site());
  EXPECT_THAT(nested, Not(HasSubstr("canonical")));
  EXPECT_THAT(nested, HasSubstr("href=\"../feed.xml\""));
  EXPECT_THAT(nested,
              HasSubstr("<a class=\"back-link\" href=\"../\" aria-label=\"Back to My Site\">"));
  EXPECT_FALSE(nlohmann::json::parse(json_ld(nested)).contains("mainEntityOfPage"));
}

TEST(NotePageTest, LedeAuthorAndReadingTime) {
  RenderedNote note = page_note();
  note.excerpt = "Short & sweet";
  note.author = "Ann";
  std::string page = render_note_page(note, site());
  EXPECT_THAT(page, HasSubstr("<p class=\"lede\">Short &amp; sweet</p>"));
  // The stored date is 1714521600 in Unix seconds, which is 1 May 2024 in UTC.
  EXPECT_THAT(page, HasSubstr("<span>May 1, 2024</span> · <span>Ann</span> · <span "
                              "class=\"read-time\">1 min read</span>"));
  EXPECT_EQ(nlohmann::json::parse(json_ld(page))["author"]["name"], "Ann");
  // An author that is set but empty differs from one that is unset: the byline keeps an empty span
  // for it, while the JSON leaves the author out.
  note.author = "";
  page = render_note_page(note, site());
  EXPECT_THAT(page, HasSubstr("</span> · <span></span> · "));
  EXPECT_FALSE(nlohmann::json::parse(json_ld(page)).contains("author"));

  // The time is 200 words a minute, rounded up, and at least one minute: 0 and 200 words give 1,
  // and 201 give 2.
  for (const auto& [words, minutes] : {std::pair{0, 1}, {200, 1}, {201, 2}}) {
    std::string md;
    for (int i = 0; i < words; ++i) md += "w\xC2\xA0";  // no-break spaces separate words too
    // Words are counted in the source text, not in the rendered body, so changing this field alone
    // is enough.
    note.source_md = md;
    EXPECT_THAT(render_note_page(note, site()),
                HasSubstr(fmt::format("<span class=\"read-time\">{} min read</span>", minutes)))
        << words;
  }
}

TEST(NotePageTest, LoadersArePinnedAndOnlyWhereNeeded) {
  // A single dollar sign is a price, not maths, and must not bring in the KaTeX files.
  const std::string plain = render_note_page(page_note("costs $5"), site());
  EXPECT_THAT(plain, Not(HasSubstr("katex")));
  EXPECT_THAT(plain, Not(HasSubstr("mermaid")));
  // One note needs both loaders, which also lets the test fix their order: Mermaid comes before
  // KaTeX.
  const std::string both =
      render_note_page(page_note("```mermaid\ngraph TD; A-->B\n```\n\n$x$"), site());
  const size_t mermaid = both.find(kMermaidScript.url);
  const size_t katex = both.find(kKatexScript.url);
  ASSERT_NE(mermaid, std::string::npos);
  ASSERT_NE(katex, std::string::npos);
  EXPECT_LT(mermaid, katex);
  for (const CdnFile* f : {&kMermaidScript, &kKatexStyle, &kKatexScript, &kKatexAutoRender}) {
    SCOPED_TRACE(f->url);
    // An exact version, and the hash beside the address.
    EXPECT_TRUE(
        std::regex_search(f->url.begin(), f->url.end(), std::regex("@[0-9]+\\.[0-9]+\\.[0-9]+/")));
    // Browsers check the integrity of a file from another origin only when it is fetched with
    // CORS, so crossorigin has to stand with the hash.
    EXPECT_THAT(both, HasSubstr(fmt::format("\"{}\" integrity=\"{}\" crossorigin=\"anonymous\"",
                                            f->url, f->integrity)));
    EXPECT_TRUE(f->integrity.starts_with("sha384-"));
  }
  // In strict mode Mermaid encodes HTML tags in diagram text and turns click actions off.
  EXPECT_THAT(both, HasSubstr("securityLevel: \"strict\""));
  EXPECT_TRUE(both.ends_with(std::string(kCopyCodeScript) + "\n</body>\n</html>\n"));
}

TEST(PageFrameTest, StyleSheetLinesEndWithCrLfAndLoadNothing) {
  const std::string_view css = kPublicThemeCss;
  EXPECT_TRUE(css.starts_with("/*"));
  EXPECT_TRUE(css.ends_with("}\r\n"));
  for (size_t i = 0; i < css.size(); ++i) {
    if (css[i] == '\n') {
      ASSERT_EQ(css[i - 1], '\r') << "at byte " << i;
    }
  }
  // An address in url() or an @import would make each page fetch something more, so the sheet may
  // contain neither.
  EXPECT_EQ(css.find("url("), std::string_view::npos);
  EXPECT_EQ(css.find("@import"), std::string_view::npos);
  // The explicit palettes come after the system-preference one, so a choice wins.
  EXPECT_LT(css.find("prefers-color-scheme: dark"),
            css.find("[data-theme=\"dark\"] {\r\n  color-scheme"));
}

TEST(PageFrameTest, CompactPagesEndAtTheirClosingTags) {
  const std::string not_found = render_not_found_page("A & B");
  // Unlike the note page, these compact pages end without any line break, even after the last tag.
  EXPECT_TRUE(not_found.ends_with("</body></html>"));
  EXPECT_THAT(not_found, HasSubstr("<title>Page not found — A &amp; B</title>"));
  // The not-found page asks search engines to leave it out; the tag page rendered below must not
  // do so.
  EXPECT_THAT(not_found, HasSubstr("<meta name=\"robots\" content=\"noindex\">"));
  IndexEntry e{"x", "X", "1", "", {"t"}, std::nullopt};
  // The tag page takes its entries by pointer, so the entry must live for as long as the call.
  const IndexEntry* one[] = {&e};
  const std::string tag = render_tag_page("t", SiteSettings{.site_title = "S"}, one);
  EXPECT_TRUE(tag.ends_with("</body></html>"));
  EXPECT_THAT(tag, Not(HasSubstr("noindex")));
}

IndexEntry entry(std::string slug, std::string date, std::vector<std::string> tags = {}) {
  IndexEntry e;
  e.slug = slug;
  e.title = "T " + slug;
  e.date_iso = std::move(date);
  e.tags = std::move(tags);
  return e;
}

// The title stays unset here. An empty title in a result therefore shows that the entry came from
// a publication and not from the index.
LocalPublicationSummary publication(std::string slug, std::string url, std::string at) {
  LocalPublicationSummary p;
  p.slug = std::move(slug);
  p.url = std::move(url);
  p.published_at = std::move(at);
  p.tags = {"pub"};
  return p;
}

TEST(SitePagesTest, EntriesMergeTheIndexWithPublicationsOfThisDestination) {
  // "Bad Slug" and "index" are not valid slugs, so these two entries must drop out although they
  // come from the index.
  const std::vector<IndexEntry> index = {entry("old", "900000000"), entry("new", "1714521600"),
                                         entry("Bad Slug", "1"), entry("index", "2")};
  // A publication counts only if its address lies in the destination folder. "/sitex" merely
  // begins with the same letters as "/site" and does not, and "../up" is refused for its slug.
  // "new" is also in the index, so it must not be listed twice.
  const std::vector<LocalPublicationSummary> pubs = {
      publication("new", "file:///site/new.html", "5"),
      publication("only-pub", "file:///site/only-pub", "1000000000"),
      publication("elsewhere", "file:///other/elsewhere.html", "7"),
      publication("sitex", "file:///sitex/x.html", "7"),
      publication("../up", "file:///site/../up", "8"),
  };
  const std::vector<IndexEntry> out = site_entries(index, pubs, "/site/");
  std::vector<std::string> slugs;
  for (const IndexEntry& e : out) slugs.push_back(e.slug);
  // Dates order as numbers, so the ten-digit one is newest.
  EXPECT_EQ(slugs, (std::vector<std::string>{"new", "only-pub", "old"}));
  // This entry exists only as a publication, so it has the publication's tags and no title.
  EXPECT_EQ(out[1].title, "");
  EXPECT_EQ(out[1].tags, (std::vector<std::string>{"pub"}));
  // Where both sources know a slug the index entry is kept, as its title shows; the publication's
  // would be empty.
  EXPECT_EQ(out[0].title, "T new");
}

TEST(SitePagesTest, EmptySite) {
  const SiteSettings s{.site_title = "Blog"};
  const std::vector<SiteFile> files = render_site_files(s, "file:///d", {});
  std::vector<std::string> rels;
  for (const SiteFile& f : files) rels.push_back(f.rel);
  // The order of the files is part of the result, and without entries there are no tag pages.
  EXPECT_EQ(rels, (std::vector<std::string>{"index.html", "feed.xml", "sitemap.xml", "robots.txt",
                                            "404.html"}));
  EXPECT_THAT(files[0].content, HasSubstr("<ul class=\"post-list\">\n</ul>"));
  // The list is present but empty; a missing blogPost key would compare as null and fail.
  EXPECT_EQ(nlohmann::json::parse(json_ld(files[0].content))["blogPost"], nlohmann::json::array());
  EXPECT_THAT(files[1].content, Not(HasSubstr("<item>")));
  // With no site address set the root is written as "/", and the file address of the destination
  // does not appear in the sitemap.
  EXPECT_EQ(files[2].content,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset "
            "xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n  <url><loc>/</loc></url>\n"
            "</urlset>\n");
  // The Sitemap line is left out when there is no site address to build it from.
  EXPECT_EQ(files[3].content, "User-agent: *\nAllow: /\n");
  SiteSettings off = s;
  off.auto_index = off.auto_feed = false;
  // Turning off the index and the feed removes the first two files, which brings the sitemap to
  // the front.
  EXPECT_EQ(render_site_files(off, "file:///d", {}).front().rel, "sitemap.xml");
}

TEST(SitePagesTest, FeedLinksAreAbsoluteWithRfc822DatesAndCleanXml) {
  // The three dates are Unix seconds, a date with a time but no zone, and a text that is no date.
  std::vector<IndexEntry> entries = {entry("a", "1714521600"), entry("b", "2024-05-01T10:30"),
                                     entry("c", "someday")};
  // XML 1.0 allows neither the bell character nor U+FFFE, even when escaped, so each must be
  // replaced by U+FFFD.
  entries[0].title = std::string("bell\x07 & \xEF\xBF\xBE end");
  const std::string feed = render_rss_feed("Blog", "https://ex.com/blog", false, entries);
  EXPECT_THAT(feed, HasSubstr("<link>https://ex.com/blog/</link>"));
  EXPECT_THAT(feed,
              HasSubstr("<item><title>bell\xEF\xBF\xBD &amp; \xEF\xBF\xBD end</title>"
                        "<link>https://ex.com/blog/a/</link><guid>https://ex.com/blog/a/</guid>"
                        "<pubDate>Wed, 01 May 2024 00:00:00 +0000</pubDate>"));
  // A time without a zone is taken as UTC, so 10:30 stays 10:30 with +0000.
  EXPECT_THAT(feed, HasSubstr("<pubDate>Wed, 01 May 2024 10:30:00 +0000</pubDate>"));
  // For the unreadable date the description follows the guid directly: the item stays and only its
  // pubDate is left out.
  EXPECT_THAT(feed, HasSubstr("<link>https://ex.com/blog/c/</link><guid>https://ex.com/blog/c/"
                              "</guid><description>"));
  EXPECT_THAT(render_rss_feed("Blog", "file:///d", true, entries),
              HasSubstr("<link>file:///d/a.html</link>"));
}

TEST(SitePagesTest, SitemapDatesAndRobotsLines) {
  // 2024 is a leap year and 2023 is not, so the same day is valid in one entry and impossible in
  // the other. The impossible one loses its lastmod and is not moved to 1 March.
  const std::vector<IndexEntry> entries = {entry("a", "1714521600"), entry("b", "2024-02-29"),
                                           entry("c", "2023-02-29"), entry("d", "")};
  const std::string map = render_sitemap("https://ex.com/blog/", true, entries);
  EXPECT_THAT(map, HasSubstr("  <url><loc>https://ex.com/blog/</loc></url>\n"));
  EXPECT_THAT(map, HasSubstr("<loc>https://ex.com/blog/a.html</loc><lastmod>2024-05-01</lastmod>"));
  EXPECT_THAT(map, HasSubstr("<loc>https://ex.com/blog/b.html</loc><lastmod>2024-02-29</lastmod>"));
  EXPECT_THAT(map, HasSubstr("<loc>https://ex.com/blog/c.html</loc></url>"));
  EXPECT_THAT(map, HasSubstr("<loc>https://ex.com/blog/d.html</loc></url>"));
  EXPECT_EQ(render_robots_txt("https://ex.com/blog/"),
            "User-agent: *\nAllow: /\nSitemap: https://ex.com/blog/sitemap.xml\n");
  // Nothing remains of this address once its slashes are trimmed, so it counts as no address.
  EXPECT_EQ(render_robots_txt("///"), "User-agent: *\nAllow: /\n");
  // The line break is removed, so the text after it stays within the Sitemap line and cannot
  // become a Disallow rule of its own.
  EXPECT_EQ(render_robots_txt("https://ex.com\nDisallow: /"),
            "User-agent: *\nAllow: /\nSitemap: https://ex.comDisallow: /sitemap.xml\n");
}

TEST(SitePagesTest, TagPagesGroupByExactTagAndShareSlugs) {
  // "Hello World" and "hello world" are different tags that share the slug hello-world, and so one
  // file path. "!!!" leaves no slug at all and gets no page.
  const std::vector<IndexEntry> entries = {entry("a", "3", {"Hello World", "solo"}),
                                           entry("b", "2", {"hello world", "solo", "!!!"})};
  const std::vector<SiteFile> files =
      render_site_files(SiteSettings{.site_title = "S"}, "file:///d", entries);
  std::map<std::string, std::string> tags;
  for (const SiteFile& f : files) {
    // The map keeps the last content for each path, as writing the files in turn would.
    if (f.rel.starts_with("tags/")) tags[f.rel] = f.content;
  }
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_THAT(tags["tags/hello-world.html"], HasSubstr("<h1>#hello world</h1>"));
  // The count covers the exact tag only, so the note tagged "Hello World" is not added to it.
  EXPECT_THAT(tags["tags/hello-world.html"], HasSubstr("1 note tagged"));
  EXPECT_THAT(tags["tags/solo.html"], HasSubstr("2 notes tagged <code>solo</code>"));
  // Tag pages lie in the folder tags/, so links to notes first go up one level.
  EXPECT_THAT(tags["tags/solo.html"], HasSubstr("<a href=\"../a/\">"));
}

TEST(SitePagesTest, IndexPageListsAllAndDescribesTheFirstTen) {
  std::vector<IndexEntry> entries;
  // The dates run from 100 down to 90, so the entries are already newest first and n10 is the
  // eleventh.
  for (int i = 0; i < 11; ++i)
    entries.push_back(entry(fmt::format("n{}", i), std::to_string(100 - i)));
  entries[0].title = R"(A & "B")";
  SiteSettings s{.site_title = "S"};
  s.site_url = "https://ex.com/";
  s.flat_layout = true;
  const std::string page = render_index_page(s, entries);
  // The visible list is not cut at ten: the eleventh note is still there.
  EXPECT_THAT(page, HasSubstr("<li><a href=\"./n10.html\">"));
  EXPECT_THAT(page, HasSubstr("<h2>A &amp; &quot;B&quot;</h2>"));
  // No description is set, so the page makes one from the site title.
  EXPECT_THAT(page, HasSubstr("<meta name=\"description\" content=\"S — recent posts\">"));
  const auto ld = nlohmann::json::parse(json_ld(page));
  // The structured data stops at ten posts, which keeps n10 out of it.
  ASSERT_EQ(ld["blogPost"].size(), 10u);
  EXPECT_EQ(ld["blogPost"][0]["headline"], R"(A & "B")");
  // Addresses in the JSON are absolute, built from the site address with its trailing slash
  // trimmed, while the links in the list stay relative.
  EXPECT_EQ(ld["blogPost"][0]["url"], "https://ex.com/n0.html");
}

}  // namespace
}  // namespace quillory::publish

/*
 * Turns a list of note entries into the finished text of the site-wide files; nothing here writes
 * to disk. site_entries merges the index with the local publications into one list of distinct,
 * valid slugs, and render_site_files hands such a list to the renderers. The renderers keep the
 * order they are given, so newest first holds only when the caller passes a sorted list. Both date
 * forms go through utc_time, and values are escaped where they enter the markup: escape_html for
 * pages, xml_text for the feed and sitemap, script_safe_json for the embedded JSON.
 */
#include "publish/publishers/site_pages.h"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <unordered_set>

#include "ipc/value_writer.h"
#include "platform/parallel.h"
#include "platform/utf8.h"
#include "publish/log.h"
#include "publish/publishers/note_page.h"
#include "publish/publishers/page_frame.h"
#include "publish/slug.h"
#include "publish/text.h"

namespace quillory::publish {
namespace {

// Starts at Thursday because day 0 of the Unix count, 1970-01-01, was one; rfc822_date indexes it
// by the day count modulo 7.
constexpr std::string_view kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// `text` as XML character data: ill-formed UTF-8 and the characters XML 1.0 forbids
// (control characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// become U+FFFD, then markup characters are escaped.
std::string xml_text(std::string_view text) {
  // Repairing the UTF-8 has to come first: in well-formed text a byte 0xEF can only open a
  // three-byte sequence, which is what the test for U+FFFE and U+FFFF below relies on.
  const std::string valid = platform::utf8_lossy(text);
  std::string safe;
  safe.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      // These three bytes are U+FFFD in UTF-8.
      safe += "\xEF\xBF\xBD";
    } else if (c == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      safe += "\xEF\xBF\xBD";
      // Passes over the two trailing bytes of the character just replaced; the loop's own step
      // takes the first. Left in, they would reach the output as stray continuation bytes.
      i += 2;
    } else {
      safe.push_back(static_cast<char>(c));
    }
  }
  return escape_html(safe);
}

// `days` counts from 1970-01-01 and is negative before it; `secs_of_day` stays within 0 to 86399
// on either side of that day.
struct UtcTime {
  CivilDate date;
  int64_t days;
  int64_t secs_of_day;
};

// The UTC moment of a date text, when it names one in the years 1 to 9999.
std::optional<UtcTime> utc_time(std::string_view date) {
  const auto key = date_sort_key(date);
  if (!key) return std::nullopt;
  // Division rounded down, since C++ rounds toward zero. For key -1 this gives -((1 + 86399) /
  // 86400) = -1, so the seconds of the day become -1 + 86400 = 86399, the last second of
  // 1969-12-31. Plain division would give day 0 and a negative time.
  const int64_t days = *key >= 0 ? *key / 86400 : -((-*key + 86399) / 86400);
  UtcTime t{civil_from_days(days), days, *key - days * 86400};
  // The two date forms print the year in four digits, so a year outside this range counts as no
  // date and the caller leaves its date element out.
  if (t.date.year < 1 || t.date.year > 9999) return std::nullopt;
  return t;
}

// "Wed, 01 May 2024 00:00:00 +0000", the feed's date form.
std::optional<std::string> rfc822_date(std::string_view date) {
  const auto t = utc_time(date);
  if (!t) return std::nullopt;
  // The remainder of a negative count is negative in C++, so 7 is added before the second modulo.
  // Day -1 gives (-1 + 7) % 7 = 6, "Wed"; 2024-05-01 is day 19844, which also leaves 6.
  const int64_t weekday = ((t->days % 7) + 7) % 7;
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} +0000", kWeekdays[weekday], t->date.day,
                     kMonths[t->date.month - 1], t->date.year, t->secs_of_day / 3600,
                     t->secs_of_day / 60 % 60, t->secs_of_day % 60);
}

// "2024-05-01", the sitemap's date form.
std::optional<std::string> w3c_date(std::string_view date) {
  const auto t = utc_time(date);
  if (!t) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}", t->date.year, t->date.month, t->date.day);
}

// Where a page of the site links a note from `prefix` ("./" or "../").
std::string note_link(std::string_view prefix, std::string_view slug, bool flat_layout) {
  // For the slug "my-note" and the prefix "../" this gives "../my-note.html" in the flat layout
  // and "../my-note/" otherwise.
  return flat_layout ? fmt::format("{}{}.html", prefix, slug) : fmt::format("{}{}/", prefix, slug);
}

// The home page's structured data, limited to the first ten entries as given. Takes raw text, not
// HTML-escaped text: the JSON writer does its own quoting, and entities would show up literally in
// the values.
std::string index_json_ld(const SiteSettings& site, std::string_view description,
                          std::span<const IndexEntry> entries) {
  ipc::OrderedJson posts = ipc::OrderedJson::array();
  for (size_t i = 0; i < entries.size() && i < 10; ++i) {
    const IndexEntry& e = entries[i];
    const std::string url =
        site.site_url ? page_address(trimmed_base_url(*site.site_url), e.slug, site.flat_layout)
                      : note_link("./", e.slug, site.flat_layout);
    posts.push_back(ipc::OrderedJson{{"@type", "BlogPosting"},
                                     {"headline", e.title},
                                     {"datePublished", e.date_iso},
                                     {"url", url}});
  }
  ipc::OrderedJson blog{{"@context", "https://schema.org"},
                        {"@type", "Blog"},
                        {"name", site.site_title},
                        {"description", description},
                        {"blogPost", std::move(posts)}};
  // The replace handler puts U+FFFD in place of ill-formed UTF-8 from a title or description; the
  // default handler would throw and lose the page.
  return script_safe_json(blog.dump(-1, ' ', false, ipc::OrderedJson::error_handler_t::replace));
}

}  // namespace

// Slugs are copied unchecked; site_entries validates them before they can become links.
std::vector<IndexEntry> publication_page_entries(
    std::span<const LocalPublicationSummary> publications) {
  std::vector<IndexEntry> out;
  out.reserve(publications.size());
  for (const LocalPublicationSummary& p : publications) {
    IndexEntry e;
    e.slug = p.slug;
    e.tags = p.tags;
    e.date_iso = p.published_at;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<IndexEntry> site_entries(std::span<const IndexEntry> index,
                                     std::span<const LocalPublicationSummary> publications,
                                     std::string_view dest) {
  std::vector<IndexEntry> out;
  out.reserve(index.size());
  std::unordered_set<std::string> slugs;
  // Decides whether an entry joins the list and records its slug when it does. A bad slug is
  // logged and refused; a repeated slug is refused silently, so the first entry with it wins.
  // Index entries go first and therefore take precedence over publications.
  auto admit = [&](const IndexEntry& e, std::string_view from) {
    if (auto ok = validate_slug(e.slug); !ok) {
      publish_log()->warn("[local_html] left out of the site pages, from {}: {}", from,
                          display_publish_error(ok.error()));
      return false;
    }
    return slugs.insert(e.slug).second;
  };
  for (const IndexEntry& e : index) {
    if (admit(e, "the site index")) out.push_back(e);
  }
  // Only publications whose pages lie in this destination belong on its pages.
  std::string_view base = dest;
  while (base.size() > 1 && base.ends_with('/')) base.remove_suffix(1);
  // The closing "/" keeps a sibling folder out: with the destination "/srv/site", a page under
  // "/srv/site2" does not match. The root keeps its own slash, as the loop above never shortens
  // the path below one character.
  const std::string prefix = file_url_for_path(base) + (base == "/" ? "" : "/");
  std::vector<LocalPublicationSummary> here;
  for (const LocalPublicationSummary& p : publications) {
    if (p.url.starts_with(prefix)) here.push_back(p);
  }
  for (IndexEntry& e : publication_page_entries(here)) {
    // A note the index knows stands as the index has it.
    if (slugs.contains(e.slug)) continue;
    if (admit(e, "a manifest")) out.push_back(std::move(e));
  }
  // The sort is stable, so among equal dates index entries stay ahead of publications and each
  // group keeps its order.
  sort_newest_first(out);
  return out;
}

std::string render_index_page(const SiteSettings& site, std::span<const IndexEntry> entries) {
  const std::string title = escape_html(site.site_title);
  const std::string description_text = site.site_description
                                           ? *site.site_description
                                           : fmt::format("{} — recent posts", site.site_title);
  const std::string description = escape_html(description_text);

  std::string head = social_meta_lines({.description = description,
                                        .title = title,
                                        .site_name = title,
                                        .og_type = "website",
                                        .twitter_card = "summary"});
  // Address lines need an absolute address, so a site without one goes without them.
  if (site.site_url) head += address_lines(escape_html(trimmed_base_url(*site.site_url)));
  head += '\n';
  head += fmt::format(
      "<link rel=\"alternate\" type=\"application/rss+xml\" title=\"{} feed\" "
      "href=\"./feed.xml\">\n",
      title);
  head += "<script type=\"application/ld+json\">";
  // Gets the unescaped description, unlike the meta lines above.
  head += index_json_ld(site, description_text, entries);
  head += "</script>";

  std::string main;
  main.reserve(entries.size() * 256 + 512);
  main += "<main class=\"index\">\n";
  main += fmt::format("<header><h1>{}</h1></header>\n", title);
  main += "<ul class=\"post-list\">\n";
  for (const IndexEntry& e : entries) {
    main += fmt::format("<li><a href=\"{}\"><h2>{}</h2><div class=\"meta\">{}</div>",
                        note_link("./", e.slug, site.flat_layout), escape_html(e.title),
                        escape_html(format_display_date(e.date_iso)));
    if (!e.tags.empty()) main += fmt::format("<div class=\"tags\">{}</div>", tag_chips(e.tags));
    main += fmt::format("<p>{}</p></a></li>\n", escape_html(e.excerpt));
  }
  main += "</ul>\n";
  main += "<p class=\"rss\"><a href=\"./feed.xml\">Subscribe via RSS</a></p>\n";
  main += "</main>";

  return spaced_page(
      {.title = title, .head_extras = head, .main = main, .scripts = kThemeCycleScript});
}

std::string render_tag_page(std::string_view tag, const SiteSettings& site,
                            std::span<const IndexEntry* const> entries) {
  const std::string escaped_tag = escape_html(tag);
  // Both parts are escaped here because compact_page receives the title as ready markup; the same
  // holds for the not-found page.
  const std::string title = fmt::format("Tag: {} — {}", escaped_tag, escape_html(site.site_title));
  std::string items;
  for (const IndexEntry* e : entries) {
    items += fmt::format(
        "<li><a href=\"{}\"><span class=\"date\">{}</span><span class=\"title\">{}</span></a>",
        note_link("../", e->slug, site.flat_layout), escape_html(format_display_date(e->date_iso)),
        escape_html(e->title));
    if (!e->excerpt.empty())
      items += fmt::format("<p class=\"excerpt\">{}</p>", escape_html(e->excerpt));
    items += "</li>";
  }
  const std::string main = fmt::format(
      "<main class=\"index\"><header><h1>#{0}</h1><p class=\"meta\">{1} note{2} tagged "
      "<code>{0}</code></p></header><ul class=\"posts\">{3}</ul><p class=\"meta\"><a "
      "href=\"../index.html\">&larr; All posts</a></p></main>",
      escaped_tag, entries.size(), entries.size() == 1 ? "" : "s", items);
  return compact_page(title, main, /*noindex=*/false);
}

std::string render_not_found_page(std::string_view site_title) {
  return compact_page(
      fmt::format("Page not found — {}", escape_html(site_title)),
      "<main class=\"post\"><header><h1>404</h1><div class=\"meta\"><span>This page is in "
      "another vault.</span></div></header><article><p>Try the <a "
      "href=\"./index.html\">index</a>.</p></article></main>",
      /*noindex=*/true);
}

std::string render_rss_feed(std::string_view site_title, std::string_view base, bool flat_layout,
                            std::span<const IndexEntry> entries) {
  const std::string title = xml_text(site_title);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<rss version=\"2.0\"><channel>\n";
  out += fmt::format("<title>{}</title>\n<link>{}/</link>\n<description>{}</description>\n", title,
                     xml_text(base), title);
  for (const IndexEntry& e : entries) {
    // One address serves as link and guid. A guid without an isPermaLink attribute is read as a
    // permanent link, so it has to be the note's address.
    const std::string link = xml_text(page_address(base, e.slug, flat_layout));
    out += fmt::format("<item><title>{}</title><link>{}</link><guid>{}</guid>", xml_text(e.title),
                       link, link);
    if (const auto date = rfc822_date(e.date_iso))
      out += fmt::format("<pubDate>{}</pubDate>", *date);
    out += fmt::format("<description>{}</description></item>\n", xml_text(e.excerpt));
  }
  out += "\n</channel></rss>\n";
  return out;
}

std::string render_sitemap(const std::optional<std::string>& site_url, bool flat_layout,
                           std::span<const IndexEntry> entries) {
  const std::string_view base = site_url ? trimmed_base_url(*site_url) : std::string_view();
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  out += fmt::format("  <url><loc>{}/</loc></url>\n", xml_text(base));
  for (const IndexEntry& e : entries) {
    out += fmt::format("  <url><loc>{}</loc>", xml_text(page_address(base, e.slug, flat_layout)));
    // A date that names no moment leaves out lastmod but keeps the note's address in the sitemap.
    if (const auto date = w3c_date(e.date_iso)) out += fmt::format("<lastmod>{}</lastmod>", *date);
    out += "</url>\n";
  }
  out += "</urlset>\n";
  return out;
}

std::string render_robots_txt(const std::optional<std::string>& site_url) {
  std::string out = "User-agent: *\nAllow: /\n";
  if (!site_url) return out;
  // A line break in the address would add rules of its own.
  std::string base;
  for (char c : trimmed_base_url(*site_url)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) base.push_back(c);
  }
  // An address with nothing left after trimming and filtering adds no Sitemap line, just like a
  // missing one.
  if (!base.empty()) out += fmt::format("Sitemap: {}/sitemap.xml\n", base);
  return out;
}

std::vector<SiteFile> render_site_files(const SiteSettings& site, std::string_view feed_base,
                                        std::span<const IndexEntry> entries) {
  std::vector<SiteFile> files;
  // Each page is made by a call of its own, side by side: the index, the feed, the
  // sitemap and each tag page go over up to every note of the site.
  std::vector<std::function<std::string()>> renders;
  const auto add = [&](std::string rel, std::function<std::string()> render) {
    files.push_back({std::move(rel), {}});
    renders.push_back(std::move(render));
  };
  if (site.auto_index) add("index.html", [&] { return render_index_page(site, entries); });
  if (site.auto_feed) {
    add("feed.xml",
        [&] { return render_rss_feed(site.site_title, feed_base, site.flat_layout, entries); });
  }
  add("sitemap.xml", [&] { return render_sitemap(site.site_url, site.flat_layout, entries); });
  add("robots.txt", [&] { return render_robots_txt(site.site_url); });
  add("404.html", [&] { return render_not_found_page(site.site_title); });

  // The keys are views into the entries' own tag strings, and the pointers refer to the caller's
  // entries, so nothing is copied. Each list keeps the order of `entries`.
  std::map<std::string_view, std::vector<const IndexEntry*>> by_tag;
  for (const IndexEntry& e : entries) {
    for (const std::string& tag : e.tags) by_tag[tag].push_back(&e);
  }
  // Tags whose slugs agree share one page: the last of them in byte order wins it.
  std::map<std::string, size_t> tag_file;
  for (const auto& [tag, tagged] : by_tag) {
    const std::string slug = tag_slug(tag);
    if (slug.empty()) continue;
    std::string rel = fmt::format("tags/{}.html", slug);
    // Holds a reference to the list inside by_tag, so the map must stay unchanged and alive until
    // the parallel rendering ends.
    const auto render = [&site, tag, &tagged] { return render_tag_page(tag, site, tagged); };
    if (const auto it = tag_file.find(rel); it != tag_file.end()) {
      // Swaps only the renderer, so the path stays listed once and keeps its place in the writing
      // order.
      renders[it->second] = render;
      continue;
    }
    // files.size() is the position the next `add` will fill. The path is copied here before the
    // following line moves it away.
    tag_file.emplace(rel, files.size());
    add(std::move(rel), render);
  }
  // Each call writes only the content of its own slot, and neither vector grows any more, so the
  // calls need no lock.
  platform::parallel_for(files.size(), 0, [&](size_t i) { files[i].content = renders[i](); });
  return files;
}

}  // namespace quillory::publish

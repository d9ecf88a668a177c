// The publisher's files in a destination: the site index, the record of what it
// wrote, the page files of both layouts, and the lock that keeps runs apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "publish/local_publisher.h"
#include "publish/log.h"
#include "publish/publishers/page_files.h"
#include "publish/publishers/publish_note.h"
#include "publish/publishers/published_files.h"
#include "publish/publishers/site_index.h"
#include "publish/publishers/site_lock.h"
#include "publish/settings.h"
#include "publish/site_folder.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a destination of its own on the real disk. Tests that need an I/O error, or a
// count of calls, wrap posix_ in a FaultyFs and pass that to site() in its place.
class PublishSiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, so the template has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/quillory-site-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dest_ = tmpl;
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the links that tests
  // plant here cost their targets nothing.
  void TearDown() override { stdfs::remove_all(dest_); }

  std::string path(std::string_view rel) const { return dest_ + "/" + std::string(rel); }
  // Directory order is unspecified, hence the sort. A missing folder throws, so a listing that is
  // expected to be empty also shows that the folder exists.
  std::vector<std::string> listing(std::string_view rel) const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(path(rel))) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The destination, opened as a run opens it.
  SiteFolder site(platform::Fs& fs) const {
    auto folder = SiteFolder::open(fs, dest_, platform::resolve_path(fs, dest_));
    // The ASSERT macros only work in functions that return void, so the failure is recorded with
    // ADD_FAILURE, together with the publisher's own error text.
    if (!folder) ADD_FAILURE() << display_publish_error(folder.error());
    return std::move(folder.value());
  }
  // Whether the record lets a run write `rel`, as a run checks it.
  Expected<void> check_writable(const PublishedFiles& record, std::string_view rel) {
    const SiteFolder folder = site(posix_);
    std::string_view entry = rel;
    // The slash goes only for the search of the parent folder. The record gets `rel` as it came,
    // because the slash is what tells a folder entry from a file entry.
    if (entry.ends_with('/')) entry.remove_suffix(1);
    auto dir = folder.existing_dir(split_rel(entry).first);
    if (!dir) return std::unexpected(dir.error());
    // Without a parent folder there is nothing that could be overwritten, so the path counts as
    // writable and the record is not asked.
    if (!*dir) return {};
    return record.check_writable(posix_, ***dir, rel);
  }

  std::string dest_;
  platform::PosixFs posix_;
};

// A date is either a count of Unix seconds with at most one sign, or a calendar date with an
// optional time, read as UTC. "2024-05-01" gives 1714521600, and "T10:00" adds 36000. The whole
// text has to fit: a leading space, an exponent, February 30 or a number beyond 64 bits leaves no
// key at all.
TEST(SiteIndexTest, DatesOrderAsMoments) {
  const struct {
    const char* date;
    std::optional<int64_t> key;
  } cases[] = {
      {"1714521600", 1714521600},
      {"+86400", 86400},
      {"-5", -5},
      {"0", 0},
      {"2024-05-01", 1714521600},
      {"2024-05-01T10:00", 1714557600},
      {"2024-05-01 10:00:30", 1714557630},
      {"2024-02-30", std::nullopt},
      {" 1", std::nullopt},
      {"1e5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+-5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(date_sort_key(c.date), c.key) << c.date;

  std::vector<IndexEntry> entries;
  // "1714521600" and "2024-05-01" are the same moment in two spellings. In descending text order
  // the second would come first, so their place in the result shows that ties are left as they
  // were. "900000000" would lead a descending text sort, but as a number it is the oldest moment.
  for (const char* d : {"1714521600", "900000000", "zeta", "1714521601", "2024-05-01", "alpha",
                        "2024-05-01T10:00"}) {
    // The fields are slug, title, date, excerpt, tags and author. The date doubles as the slug,
    // which keeps the entries distinct.
    entries.push_back({d, "", d, "", {}, std::nullopt});
  }
  sort_newest_first(entries);
  std::vector<std::string> order;
  for (const IndexEntry& e : entries) order.push_back(e.date_iso);
  // Equal moments keep their order; texts without a moment come last, descending.
  EXPECT_EQ(order, (std::vector<std::string>{"2024-05-01T10:00", "1714521601", "1714521600",
                                             "2024-05-01", "900000000", "zeta", "alpha"}));
}

TEST(SiteIndexTest, ReaderAndWriter) {
  // An entry may be an object or an array with the fields in fixed order. In the object an unknown
  // key is skipped, and a missing excerpt, tag list or author takes its empty value.
  auto read = index_entries_from_json(
      R"([{"slug":"a","title":"A","date_iso":"1","extra":{"x":[1]}},["b","B","2","e",["t"],"Ann"]])");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0], (IndexEntry{"a", "A", "1", "", {}, std::nullopt}));
  EXPECT_EQ((*read)[1], (IndexEntry{"b", "B", "2", "e", {"t"}, "Ann"}));

  // In turn: no array at the top, a missing title, a repeated key, null where a text belongs, an
  // array that is too short, text after the end, and a string with a byte that is not UTF-8. One
  // bad entry fails the whole read.
  for (const char* bad : {R"({"slug":"a"})", R"([{"slug":"a","date_iso":"1"}])",
                          R"([{"slug":"a","title":"A","date_iso":"1","slug":"b"}])",
                          R"([{"slug":"a","title":"A","date_iso":"1","excerpt":null}])",
                          R"([["a","A"]])", R"([]x)", "[\"\xff\"]"}) {
    EXPECT_FALSE(index_entries_from_json(bad)) << bad;
  }

  // The writer keeps non-ASCII letters as they are, escapes quotes, and writes out the empty
  // excerpt and the absent author, the latter as null. The comparison is exact, so a change of
  // indentation or key order fails here.
  const IndexEntry e{"a", "Ä \"q\"", "1", "", {"x", "y"}, std::nullopt};
  auto text = index_entries_to_json(std::span(&e, 1));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[\n  {\n    \"slug\": \"a\",\n    \"title\": \"Ä \\\"q\\\"\",\n    \"date_iso\": "
            "\"1\",\n    \"excerpt\": \"\",\n    \"tags\": [\n      \"x\",\n      \"y\"\n    ],\n"
            "    \"author\": null\n  }\n]");
  EXPECT_EQ(*index_entries_to_json({}), "[]");
}

TEST_F(PublishSiteTest, IndexUpdatesInPlaceAndSetsADamagedFileAside) {
  // The destination has no index yet, and that is no error: a first run starts from an empty one.
  auto empty = SiteIndex::load(site(posix_));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries().empty());

  SiteIndex index = std::move(*empty);
  index.upsert({"a", "A", "2", "", {"old"}, std::nullopt});
  index.upsert({"b", "B", "2", "", {}, std::nullopt});
  // The slug is the key. This call replaces the first entry whole, so the tag "old" goes with the
  // title "A", and no third entry appears. All dates are equal, so "a" stays ahead of "b".
  index.upsert({"a", "A2", "2", "", {}, std::nullopt});
  ASSERT_TRUE(index.save(site(posix_)));
  auto again = SiteIndex::load(site(posix_));
  ASSERT_TRUE(again);
  ASSERT_EQ(again->entries().size(), 2u);
  EXPECT_EQ(again->entries()[0], (IndexEntry{"a", "A2", "2", "", {}, std::nullopt}));
  // The answer tells whether an entry was there to remove, so the second call for the same slug
  // gives false.
  EXPECT_TRUE(again->remove("b"));
  EXPECT_FALSE(again->remove("b"));

  const std::string damaged = "[{\"slug\": broken";
  test::put(index_data_path(dest_), damaged);
  // Text that cannot be parsed is not an error for the caller. The run goes on with an empty
  // index, and the damaged bytes have to survive under another name.
  auto loaded = SiteIndex::load(site(posix_));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->entries().empty());
  loaded->upsert({"c", "C", "3", "", {}, std::nullopt});
  ASSERT_TRUE(loaded->save(site(posix_)));
  std::vector<std::string> names = listing(".quillory");
  // Exactly two names: the copy and the new index. A temporary file left by the save would make a
  // third. The sort puts the copy first.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("index-data-corrupt-[0-9]+\\.json")))
      << names[0];
  EXPECT_EQ(test::slurp(path(".quillory/" + names[0])), damaged);
  EXPECT_THAT(test::slurp(index_data_path(dest_)), HasSubstr("\"slug\": \"c\""));
}

// Copies of damaged indexes set aside in one second keep their own names.
TEST_F(PublishSiteTest, EveryDamagedIndexGetsACopyOfItsOwn) {
  // The second pass puts its damaged text over the good index that the first pass saved, so each
  // pass has something of its own to set aside.
  for (const std::string damaged : {"[{\"slug\": one", "[{\"slug\": two"}) {
    test::put(index_data_path(dest_), damaged);
    auto loaded = SiteIndex::load(site(posix_));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->save(site(posix_)));
  }
  std::vector<std::string> texts;
  for (const std::string& name : listing(".quillory")) {
    // The live index lies in the same folder and is passed over. The texts are compared sorted, so
    // the test does not depend on how the copies are numbered.
    if (name.starts_with("index-data-corrupt-"))
      texts.push_back(test::slurp(path(".quillory/" + name)));
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"[{\"slug\": one", "[{\"slug\": two"}));
}

// The index is never read through a link (which could stand for any file of the
// user's, then set aside into the site); a folder in its place is named.
TEST_F(PublishSiteTest, IndexIsNeverReadThroughALink) {
  const std::string outside = path("secret.txt");
  // The target exists and can be read, so a load that followed the link would get as far as its
  // text and find no JSON there. The refusal must come from the link itself.
  test::put(outside, "private");
  stdfs::create_directories(path(".quillory"));
  stdfs::create_symlink(outside, index_data_path(dest_));
  auto linked = SiteIndex::load(site(posix_));
  ASSERT_FALSE(linked);
  EXPECT_THAT(linked.error().text, HasSubstr(index_data_path(dest_)));
  // Error 40 is ELOOP on Linux, which an open with O_NOFOLLOW gives when the last name of the path
  // is a link.
  EXPECT_THAT(linked.error().text, HasSubstr("(os error 40)"));

  // This removes the link and not its target, which frees the name for a folder.
  stdfs::remove(index_data_path(dest_));
  stdfs::create_directory(index_data_path(dest_));
  auto folder = SiteIndex::load(site(posix_));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text, "cannot read the site index " + index_data_path(dest_) +
                                     ": Is a directory (os error 21)");
}

// A destination that is no folder when it is opened is refused for what it was: a
// link, also one swapped back for the folder before the publisher looks at what was
// there, is refused as a link; a file as no folder. Nothing lands where a link led.
TEST_F(PublishSiteTest, ADestinationThatIsNoFolderIsRefusedForWhatItWas) {
  const std::string blog = path("blog");
  const std::string outside = path("outside");
  const std::string link_refusal = "schema/validation error: " + blog +
                                   " is a symbolic link; the publisher never writes "
                                   "through links";
  const struct {
    const char* what;
    bool link;
    bool back_before_the_look;
    std::string answer;
  } cases[] = {
      {"a link", true, false, link_refusal},
      {"a link put back as the folder", true, true, link_refusal},
      {"a file", false, false, "io error: " + blog + ": Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both names are cleared for each case, links included, so the final check that `outside` is
    // empty speaks for this case alone.
    for (const std::string& p : {blog, outside}) stdfs::remove_all(p);
    stdfs::create_directories(outside);
    if (c.link) {
      stdfs::create_directory_symlink(outside, blog);
    } else {
      test::put(blog, "a file");
    }
    platform::FaultyFs faulty(posix_);
    if (c.back_before_the_look) {
      // The hook runs just before the first lstat. The open has met the link by then, but the look
      // finds a real folder, so the answer cannot rest on the look alone.
      faulty.before_nth(platform::FsOp::kLstat, 1, [&] {
        stdfs::remove(blog);
        stdfs::create_directory(blog);
      });
    }
    auto folder = SiteFolder::open(faulty, blog, blog);
    ASSERT_FALSE(folder);
    EXPECT_EQ(display_publish_error(folder.error()), c.answer);
    EXPECT_TRUE(stdfs::is_empty(outside));
  }
}

TEST_F(PublishSiteTest, OnlyAMissingIndexReadsAsEmpty) {
  // The index is there and valid, and only reading it fails. Were that taken for a missing index,
  // the next save would replace all its entries with the few of one run. An injected EACCES also
  // works for root, whom file modes do not stop.
  test::put(index_data_path(dest_), "[]");
  platform::FaultyFs faulty(posix_);
  faulty.fail_always(platform::FsOp::kOpenRead, EACCES);
  auto r = SiteIndex::load(site(faulty));
  ASSERT_FALSE(r);
  EXPECT_THAT(display_publish_error(r.error()), HasSubstr("Permission denied"));
}

TEST_F(PublishSiteTest, LastPublishRecordIsOneCompactLine) {
  const std::vector<std::string> slugs = {"first-note", "second-note"};
  ASSERT_TRUE(write_last_publish_record(site(posix_), slugs));
  const std::string record = test::slurp(path(".quillory/last-publish.json"));
  // The time is a string of digits, not a JSON number, and the slugs keep the order in which they
  // were passed.
  EXPECT_TRUE(std::regex_match(
      record, std::regex(R"(\{"published_at":"[0-9]+","publisher_id":"quillory-local-html-)"
                         R"(publisher","slug_count":2,"slugs":\["first-note","second-note"\]\})")))
      << record;
  // A run without notes still replaces the record, with a count of 0 and an empty list, so the
  // slugs of the run before do not linger.
  ASSERT_TRUE(write_last_publish_record(site(posix_), {}));
  EXPECT_THAT(test::slurp(path(".quillory/last-publish.json")),
              HasSubstr(R"("slug_count":0,"slugs":[]})"));
}

TEST_F(PublishSiteTest, RecordAllowsOnlyWhatThePublisherWrote) {
  // No record has been written here yet. It loads as an empty one, which vouches for no file.
  auto loaded = PublishedFiles::load(site(posix_));
  ASSERT_TRUE(loaded);
  PublishedFiles record = std::move(*loaded);
  // These files are put in place without the publisher and are not recorded, so to the record they
  // belong to someone else, whatever their names.
  test::put(path("index.html"), "mine");
  test::put(path("note/index.html"), "page");
  test::put(path("note/extra.txt"), "mine");
  stdfs::create_directory(path("target"));
  stdfs::create_directory_symlink(path("target"), path("tags"));

  // A path where nothing exists needs no entry in the record.
  EXPECT_TRUE(check_writable(record, "absent.html"));
  auto foreign = check_writable(record, "index.html");
  ASSERT_FALSE(foreign);
  EXPECT_THAT(foreign.error().text,
              HasSubstr(path("index.html") + " is not something the publisher wrote"));
  // A link is refused for being a link, even though it leads to a folder inside the destination.
  EXPECT_THAT(check_writable(record, "tags/").error().text, HasSubstr("symbolic link"));

  // Entries are exact paths: a folder ends in a slash, and each file in it needs an entry of its
  // own. Adding "note/" does not vouch for what lies inside.
  record.add("index.html");
  record.add("note/");
  record.add("note/index.html");
  EXPECT_TRUE(check_writable(record, "index.html"));
  // A recorded folder that holds a file of someone else's is not replaced.
  auto inner = check_writable(record, "note/");
  ASSERT_FALSE(inner);
  // The error names the file that stands in the way, not the folder that was asked about.
  EXPECT_THAT(inner.error().text, HasSubstr("note/extra.txt"));
  record.add("note/extra.txt");
  EXPECT_TRUE(check_writable(record, "note/"));
  // Without its slash the path means a file, and what stands there is a folder, so the entry
  // "note/" does not cover it.
  EXPECT_FALSE(check_writable(record, "note"));

  ASSERT_TRUE(record.save(site(posix_)));
  auto back = PublishedFiles::load(site(posix_));
  ASSERT_TRUE(back);
  // The paths come back sorted: "note/extra.txt" was added last but precedes "note/index.html".
  // The prefix leaves out "index.html" at the top.
  EXPECT_EQ(back->with_prefix("note/"),
            (std::vector<std::string>{"note/", "note/extra.txt", "note/index.html"}));

  test::put(path(".quillory/published-files.txt"), "quillory-published-files 1\n../etc/passwd\n");
  auto damaged = PublishedFiles::load(site(posix_));
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error().text, HasSubstr("damaged (line 2)"));
}

// The first two fields make the file name, 0123456789abcdef.png, and the third holds the bytes.
std::vector<RenderedAsset> one_asset() { return {{"0123456789abcdef", "png", "PNGDATA"}}; }

TEST_F(PublishSiteTest, FlatPagesKeepAssetsOfTheRightSize) {
  const std::vector<RenderedAsset> assets = one_asset();
  NoteFiles note{"intro", "<html>1</html>", "# Intro", assets, true};
  // In the flat layout the page and its assets lie side by side at the top of the destination, and
  // the Markdown source goes to .sources. These are the paths that the write below creates.
  EXPECT_EQ(note_file_paths(note),
            (std::vector<std::string>{"intro.html", "0123456789abcdef.png", ".sources/intro.md"}));
  auto page = write_note_files(site(posix_), note);
  ASSERT_TRUE(page) << display_publish_error(page.error());
  EXPECT_EQ(*page, path("intro.html"));
  EXPECT_EQ(test::slurp(path(".sources/intro.md")), "# Intro");
  EXPECT_EQ(test::slurp(path("0123456789abcdef.png")), "PNGDATA");

  // With no fault set, FaultyFs passes the calls on and counts them.
  platform::FaultyFs counting(posix_);
  note.page_html = "<html>2</html>";
  note.source_md.reset();
  ASSERT_TRUE(write_note_files(site(counting), note));
  // The asset on the disk already has the 7 bytes of "PNGDATA", so it is not created again, and
  // the source was taken out of the note. That leaves the page as the one new file.
  EXPECT_EQ(counting.calls(platform::FsOp::kCreateNew), 1) << "only the page is written again";
  EXPECT_EQ(test::slurp(path("intro.html")), "<html>2</html>");
}

TEST_F(PublishSiteTest, NestedPagesAreSwappedInWhole) {
  const std::vector<RenderedAsset> assets = one_asset();
  NoteFiles note{"intro", "<html>1</html>", std::nullopt, assets, false};
  // The folder is listed as well, with its slash, in the form that the record of published files
  // uses.
  EXPECT_EQ(note_file_paths(note),
            (std::vector<std::string>{"intro/", "intro/index.html", "intro/0123456789abcdef.png"}));
  auto page = write_note_files(site(posix_), note);
  ASSERT_TRUE(page);
  // A nested page is reported by its folder, not by the index.html inside.
  EXPECT_EQ(*page, path("intro"));
  // This file is not part of the note. It has to vanish with the old folder, since the new one
  // holds only what the note lists.
  test::put(path("intro/stale.png"), "old asset");
  // Writing the asset again would give it a new time, so an equal time afterwards shows that the
  // same file was carried over.
  const auto asset_time = stdfs::last_write_time(path("intro/0123456789abcdef.png"));

  note.page_html = "<html>2</html>";
  // One rename swaps the folders: no moment, and so no killed run, leaves the slug
  // without its page folder.
  platform::FaultyFs counting(posix_);
  ASSERT_TRUE(write_note_files(site(counting), note));
  EXPECT_EQ(counting.calls(platform::FsOp::kRename), 1);
  EXPECT_EQ(listing("intro"), (std::vector<std::string>{"0123456789abcdef.png", "index.html"}));
  // The unchanged asset moved into the new folder untouched.
  EXPECT_EQ(stdfs::last_write_time(path("intro/0123456789abcdef.png")), asset_time);
  EXPECT_EQ(test::slurp(path("intro/index.html")), "<html>2</html>");
  // The staging folder itself may stay, but neither the new folder nor the old one may be left in
  // it.
  EXPECT_TRUE(listing(".staging").empty());
  EXPECT_FALSE(stdfs::exists(path(".sources")));

  // The swap is one exchange of names (the asset is linked): when it fails, the old
  // folder is where it was and the new one goes.
  using platform::FsOp;
  platform::FaultyFs faulty(posix_);
  // EIO is a real failure and not a sign that exchanging is unsupported, so there is no second
  // attempt: the count of renames below stays at 1.
  faulty.fail_nth(FsOp::kRename, 1, EIO);
  note.page_html = "<html>3</html>";
  ASSERT_FALSE(write_note_files(site(faulty), note));
  EXPECT_EQ(test::slurp(path("intro/index.html")), "<html>2</html>");
  EXPECT_EQ(faulty.calls(FsOp::kHardLink), 1);
  EXPECT_EQ(faulty.calls(FsOp::kRename), 1);
  EXPECT_TRUE(listing(".staging").empty());

  // Where names cannot be exchanged, the old folder goes aside first and comes back
  // when the new one cannot be moved in (renames: exchange, aside, in, back).
  faulty.reset();
  // EINVAL is what Linux answers when a file system cannot exchange two names, and it leads to the
  // way round by separate renames. The third of these, which moves the new folder in, then fails
  // too, so a fourth has to bring the old one back.
  faulty.fail_nth(FsOp::kRename, 1, EINVAL);
  faulty.fail_nth(FsOp::kRename, 3, EIO);
  ASSERT_FALSE(write_note_files(site(faulty), note));
  EXPECT_EQ(test::slurp(path("intro/index.html")), "<html>2</html>");
  EXPECT_EQ(faulty.calls(FsOp::kRename), 4);
  // reset clears the faults and the counts, so rename 1 is again the exchange. This time the moves
  // after it succeed and the new page stands.
  faulty.reset();
  faulty.fail_nth(FsOp::kRename, 1, EINVAL);
  ASSERT_TRUE(write_note_files(site(faulty), note));
  EXPECT_EQ(test::slurp(path("intro/index.html")), "<html>3</html>");
  EXPECT_TRUE(listing(".staging").empty());

  // The writer checks the slug itself, even though a publish checks it earlier. Otherwise this
  // page folder would land beside the destination.
  EXPECT_FALSE(write_note_files(site(posix_), NoteFiles{"../up", "x", std::nullopt, {}, false}));
  EXPECT_FALSE(stdfs::exists(path("../up")));
}

// Runs take turns per destination, and per vault (whose manifests every run of it
// rewrites, whatever its destination).
TEST_F(PublishSiteTest, OneRunAtATimePerDestinationAndVault) {
  const std::string manifests = path("vault/.quillory/published");
  stdfs::create_directories(manifests);
  const platform::HeldDir vault_dir(posix_, posix_.open_dir_below(manifests, "", false).value(),
                                    true);
  // In the first pass both runs share the destination and the vault. In the second only the vault
  // is shared, so its lock alone has to hold the other run back. Opening the folder also creates
  // "other-site", which does not exist before.
  for (const std::string& other_dest : {dest_, path("other-site")}) {
    SCOPED_TRACE(other_dest);
    const SiteFolder here = site(posix_);
    auto first = SiteLock::acquire(here, *vault_dir);
    ASSERT_TRUE(first);
    std::atomic<bool> second_held{false};
    // The second run waits inside acquire until the first lets go. The flag is set after that, and
    // stays false if anything in the thread fails.
    std::thread other([&] {
      auto there = SiteFolder::open(posix_, other_dest, other_dest);
      ASSERT_TRUE(there);
      auto second = SiteLock::acquire(*there, *vault_dir);
      second_held = second.has_value();
    });
    // The pause gives the other thread time to reach the lock. A slow start cannot fail the test
    // by mistake, because the flag is still false then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(second_held);
    { SiteLock released = std::move(*first); }
    // The first lock was released when the block above ended. If it were still held, this join
    // would wait for ever.
    other.join();
    EXPECT_TRUE(second_held);
  }
  // Releasing a lock leaves its file in place. There is one in the destination and one beside the
  // manifests.
  EXPECT_TRUE(stdfs::exists(path(".quillory/publish.lock")));
  EXPECT_TRUE(stdfs::exists(manifests + "/.publish.lock"));
}

// A vault beside the destination, with settings that name it.
class PublishNoteTest : public PublishSiteTest {
 protected:
  void SetUp() override {
    // The base fixture comes first, because path() builds on the folder that it creates.
    PublishSiteTest::SetUp();
    vault_ = path("vault");
    site_ = path("site");
    stdfs::create_directories(vault_);
    LocalHtmlSettings settings;
    // The site folder is named here but not created. The first publish makes it, and the test of
    // refusals relies on its absence.
    settings.destination_path = site_;
    settings.flat_layout = true;
    ASSERT_TRUE(save_local_html_settings(posix_, vault_, settings));
  }

  // Two notes made here differ in their tags alone, so publishing both in turn is a republish of
  // one slug.
  static NoteInput note(std::vector<std::string> tags) {
    NoteInput n;
    n.slug = "intro";
    n.title = "Intro";
    n.date_iso = "1714521600";
    n.tags = std::move(tags);
    n.source_md = "Hello";
    return n;
  }

  std::string vault_;
  std::string site_;
};

TEST_F(PublishNoteTest, RepublishReplacesOnlyTheLocalPublication) {
  const LocalHtmlPublisher publisher(posix_, vault_);
  // The vault already holds a manifest for this slug, with another owner and a publication on
  // another host. Both must outlive the local publishes.
  PublishedManifest theirs;
  theirs.stable_id = "theirs";
  theirs.user_id = "someone";
  theirs.slug = "intro";
  theirs.publications.push_back({"other-host", "Other", "https://x/intro", "v1", {}, 1, "5"});
  ASSERT_TRUE(publisher.manifests().save("intro", theirs));

  auto first = publish_note(posix_, publisher, note({"a"}), "me");
  ASSERT_TRUE(first) << display_publish_error(first.error());
  auto second = publish_note(posix_, publisher, note({"b"}), "me");
  ASSERT_TRUE(second) << display_publish_error(second.error());
  EXPECT_EQ(second->url, "file://" + site_ + "/intro.html");
  EXPECT_EQ(second->size_bytes, stdfs::file_size(site_ + "/intro.html"));

  auto manifest = publisher.manifests().load("intro");
  // Two steps can come up empty: the load may fail, or it may find no manifest for the slug. Hence
  // the double dereference below.
  ASSERT_TRUE(manifest && *manifest);
  const PublishedManifest& m = **manifest;
  // The identity comes from the manifest that was there, not from the "me" passed in, while the
  // tags follow the latest note.
  EXPECT_EQ(m.stable_id, "theirs");
  EXPECT_EQ(m.user_id, "someone");
  EXPECT_EQ(m.tags, (std::vector<std::string>{"b"}));
  // Two local publishes leave one local entry, which carries the second version id. The entry of
  // the other host keeps its place ahead of it.
  ASSERT_EQ(m.publications.size(), 2u);
  EXPECT_EQ(m.publications[0].publisher_id, "other-host");
  EXPECT_EQ(m.publications[1].publisher_id, kLocalPublisherId);
  EXPECT_EQ(m.publications[1].version_id, second->version_id);
  EXPECT_FALSE(stdfs::exists(site_ + "/tags/a.html")) << "the unused tag kept its page";
  EXPECT_TRUE(stdfs::exists(site_ + "/tags/b.html"));
}

// The failure goes to the application log with the others (its file, not the
// standard error stream, which nothing reads).
TEST_F(PublishNoteTest, AnIndexThatCannotBeReadIsLeftAndThePublishGoesOn) {
  stdfs::create_directories(index_data_path(site_));  // a folder where the file belongs
  const LocalHtmlPublisher publisher(posix_, vault_);
  auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  log->set_pattern("%l %v");
  // register_logger throws when the name is already taken, so any logger of that name is dropped
  // first. The drop after the publish keeps later tests from writing into this buffer.
  spdlog::drop(kPublishLogTarget);
  spdlog::register_logger(std::make_shared<spdlog::logger>(kPublishLogTarget, log));
  auto result = publish_note(posix_, publisher, note({}), "me");
  spdlog::drop(kPublishLogTarget);
  ASSERT_TRUE(result) << display_publish_error(result.error());
  // Exactly one message: the failure is reported once and nothing else is logged.
  ASSERT_EQ(log->last_formatted().size(), 1u);
  EXPECT_THAT(
      log->last_formatted()[0],
      ::testing::StartsWith("warning [local_html] sidecar update failed for intro: io error: "));
  // The folder in the index's place is neither removed nor set aside, and the site's front page
  // still links the new note.
  EXPECT_TRUE(stdfs::is_directory(index_data_path(site_)));
  EXPECT_THAT(test::slurp(site_ + "/index.html"), HasSubstr("<a href=\"./intro.html\">"));
}

// Whatever moment the destination, or its folder of tag pages, is swapped for a link
// to another folder, the run goes on in the folder it opened or is refused: nothing
// lands where the link leads.
TEST_F(PublishNoteTest, AFolderSwappedForALinkMidRunLeadsNowhere) {
  const std::string outside = path("outside");
  const DestinationRule picked = [&](std::string_view) -> DestinationPlace { return site_; };
  for (const std::string folder : {"", "/tags"}) {
    bool swapped = true;
    // Pass n swaps the folder just before the run creates its nth file. The loop ends with the
    // first pass in which the hook no longer fires, when the run creates fewer than n files. So
    // each creation gets its turn without the test knowing how many there are.
    for (int n = 1; swapped; ++n) {
      SCOPED_TRACE(testing::Message() << "'" << folder << "' at file " << n);
      for (const std::string& p : {site_, site_ + "-moved", outside}) stdfs::remove_all(p);
      stdfs::create_directories(outside);
      // An undisturbed publish comes first, so that the site and its tags folder exist and can be
      // renamed by the hook.
      ASSERT_TRUE(
          publish_note(posix_, LocalHtmlPublisher(posix_, vault_, picked), note({"a"}), "me"));
      swapped = false;
      platform::FaultyFs faulty(posix_);
      // The new tag "b" makes the run write a tag page that is not there yet, which gives it work
      // in the swapped folder.
      faulty.before_nth(platform::FsOp::kCreateNew, n, [&] {
        swapped = true;
        stdfs::rename(site_ + folder, site_ + "-moved");
        stdfs::create_directory_symlink(outside, site_ + folder);
      });
      (void)publish_note(faulty, LocalHtmlPublisher(faulty, vault_, picked), note({"b"}), "me");
      EXPECT_TRUE(stdfs::is_empty(outside));
    }
  }
}

TEST_F(PublishNoteTest, RefusalsWriteNothing) {
  const LocalHtmlPublisher publisher(posix_, vault_);
  NoteInput bad_ext = note({});
  // The slug is fine here and only the extension of the asset, with its quote, is at fault. The
  // other note has capital letters in its slug. Both must fail as schema errors.
  bad_ext.assets["a.png"] = NoteAssetInput{"png\"x", {1, 2, 3}};
  NoteInput bad_slug = note({});
  bad_slug.slug = "My-Note";
  for (NoteInput* n : {&bad_ext, &bad_slug}) {
    auto r = publish_note(posix_, publisher, *n, "me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PublishErrorKind::kSchema);
  }
  LocalHtmlSettings none;
  // The same publisher object is used after the settings change, so this also shows that the
  // destination is read at publish time and not kept from construction.
  ASSERT_TRUE(save_local_html_settings(posix_, vault_, none));
  auto unset = publish_note(posix_, publisher, note({}), "me");
  ASSERT_FALSE(unset);
  EXPECT_EQ(display_publish_error(unset.error()),
            "schema/validation error: destination_path not set");
  // These two checks cover all three refusals: the input and the settings are judged before the
  // site or the manifest folder is created.
  EXPECT_FALSE(stdfs::exists(site_));
  EXPECT_FALSE(stdfs::exists(vault_ + "/.quillory/published"));
}

}  // namespace
}  // namespace quillory::publish

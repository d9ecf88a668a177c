/*
 * Pins the publisher's small text rules and its way of replacing files, without publishing a site.
 * The text tests are tables of inputs and expected results, and a failing row is reported with its
 * input. The file tests work in a temporary folder and wrap the real file system in one that fails
 * a chosen call or counts calls. That shows the order of steps: new texts are written and synced
 * together before the first rename, and folders on one file system share a sync.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "publish/files.h"
#include "publish/slug.h"
#include "publish/text.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;

// ASCII letters are lowered and digits kept; each run of anything else becomes one hyphen, and
// hyphens at the ends are dropped. In "Été 2024" the first letter vanishes at the start, and the
// second "é" and the space form one run, which gives "t-2024". A tag without ASCII letters or
// digits has an empty slug, which callers must expect.
TEST(PublishTextTest, TagSlug) {
  const struct {
    const char* tag;
    const char* slug;
  } cases[] = {
      {"Deep Work", "deep-work"},
      {"  --Hello__World--  ", "hello-world"},
      {"A+B", "a-b"},
      {"A++", "a"},
      {"Été 2024", "t-2024"},
      {"日本語", ""},
      {"?!", ""},
      {"ABC123", "abc123"},
      {"naïve", "na-ve"},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_slug(c.tag), c.slug) << c.tag;
}

// Only a positive count of seconds, with or without a plus, is turned into a date. Everything else
// comes back unchanged, also "0", "-5" and calendar dates, which the sort key does accept.
// 1714521600 is 19844 full days, hence May 1, 2024.
TEST(PublishTextTest, DisplayDates) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"1714521600", "May 1, 2024"},
      {"+86400", "Jan 2, 1970"},
      {"1", "Jan 1, 1970"},
      {"951782400", "Feb 29, 2000"},
      {"4107542400", "Mar 1, 2100"},
      // The largest 64-bit second, and one past it (unreadable, so unchanged).
      {"9223372036854775807", "Dec 4, 292277026596"},
      {"9223372036854775808", "9223372036854775808"},
      {"0", "0"},
      {"-5", "-5"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"2024-05-01", "2024-05-01"},
      {" 1714521600", " 1714521600"},
      {"", ""},
      {"+", "+"},
      {"12345678901234567890", "12345678901234567890"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_display_date(c.text), c.shown) << c.text;
}

// Days count from 1970-01-01 and are negative before it. Years include a year 0, which is a leap
// year, so the day before its March 1 is February 29. The lower end is one day further from zero
// than the upper, because a negative quotient is rounded down.
TEST(PublishTextTest, CivilDatesAtBothEndsOfTheRange) {
  const struct {
    int64_t days;
    CivilDate date;
  } cases[] = {
      {0, {1970, 1, 1}},
      {-1, {1969, 12, 31}},
      {-719468, {0, 3, 1}},
      {-719469, {0, 2, 29}},
      // floor(INT64_MIN / 86400) and INT64_MAX / 86400: the ends of 64-bit Unix time.
      {-106751991167301, {-292277022657, 1, 27}},
      {106751991167300, {292277026596, 12, 4}},
  };
  for (const auto& c : cases) {
    const CivilDate d = civil_from_days(c.days);
    EXPECT_EQ(d.year, c.date.year) << c.days;
    EXPECT_EQ(d.month, c.date.month) << c.days;
    EXPECT_EQ(d.day, c.date.day) << c.days;
  }
}

// A drive letter or a leading double backslash marks a Windows path, whose backslashes become
// slashes; in a POSIX path a backslash is part of the name and stays. Spaces and accents are not
// percent-encoded, and a byte that is not UTF-8 becomes U+FFFD.
TEST(PublishTextTest, FileUrls) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {R"(C:\Sites\blog\post.html)", "file:///C:/Sites/blog/post.html"},
      {R"(\\nas\share\b\index.html)", "file:////nas/share/b/index.html"},
      {R"(/srv/b\x.html)", R"(file:///srv/b\x.html)"},
      {"/home/ann/My Blog/é.html", "file:///home/ann/My Blog/é.html"},
      {"", "file:///"},
      {"/a\xFF", "file:///a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_for_path(c.path), c.url) << c.path;
}

// Length is judged first, so 97 hyphens are reported as too long. An illegal character is shown
// whole, with both bytes of "é". Reserved names match the entire slug only, so "index-2" passes.
TEST(PublishTextTest, SlugRule) {
  const struct {
    std::string slug;
    const char* error;  // null: accepted
  } cases[] = {
      {"", "slug must be 1..=96 chars"},
      {std::string(97, 'a'), "slug must be 1..=96 chars"},
      {std::string(97, '-'), "slug must be 1..=96 chars"},
      {std::string(96, 'a'), nullptr},
      {"-", "slug must not start or end with '-'"},
      {"-a", "slug must not start or end with '-'"},
      {"a-", "slug must not start or end with '-'"},
      {"a--b", nullptr},
      {"My-Note", "slug contains illegal char 'M' (allowed: a-z 0-9 -)"},
      {"a_b", "slug contains illegal char '_' (allowed: a-z 0-9 -)"},
      {"caf\xC3\xA9", "slug contains illegal char '\xC3\xA9' (allowed: a-z 0-9 -)"},
      {"../x", "slug contains illegal char '.' (allowed: a-z 0-9 -)"},
      {"index", "slug 'index' is reserved"},
      {"404", "slug '404' is reserved"},
      {"tags", "slug 'tags' is reserved"},
      {"assets", "slug 'assets' is reserved"},
      {"index-2", nullptr},
  };
  for (const auto& c : cases) {
    auto r = validate_slug(c.slug);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << c.slug;
    } else {
      // ASSERT leaves the test here, since a slug that was accepted has no error to read below.
      ASSERT_FALSE(r) << c.slug;
      EXPECT_EQ(display_publish_error(r.error()),
                std::string("schema/validation error: ") + c.error);
    }
  }
}

class PublishFilesTest : public ::testing::Test {
 protected:
  std::string path(std::string_view rel) const { return dir_.path() + "/" + std::string(rel); }

  test::TempDir dir_{"qpublish"};
  platform::PosixFs fs_;
};

TEST_F(PublishFilesTest, ManyFilesReplacedTogether) {
  const std::vector<std::string> names = {"a.html", "b.html", "c.html"};
  for (const std::string& n : names) test::put(path(n), "old " + n);
  const platform::HeldDir dir(fs_, fs_.open_dir_below(dir_.path(), "", false).value(), true);
  const auto texts = [&](std::string_view prefix) {
    std::vector<FileText> out;
    // Each file gets the whole of `prefix` as its new text, so the contents show which call wrote
    // it.
    for (const std::string& n : names) out.push_back({*dir, n, prefix});
    return out;
  };
  const auto contents = [&] {
    std::vector<std::string> out;
    for (const std::string& n : names) out.push_back(test::slurp(path(n)));
    return out;
  };
  // All names in the folder are counted, so a forgotten temporary file shows up as a fourth entry.
  const auto entries = [&] {
    return std::distance(stdfs::directory_iterator(dir_.path()), stdfs::directory_iterator());
  };

  // Nothing is replaced until every new text is on the disk.
  platform::FaultyFs faulty(fs_);
  faulty.fail_nth(platform::FsOp::kSyncFileSystem, 1, EIO);
  ASSERT_FALSE(replace_files(faulty, *dir, texts("one")));
  EXPECT_EQ(contents(), (std::vector<std::string>{"old a.html", "old b.html", "old c.html"}));
  EXPECT_EQ(entries(), 3) << "no temporary file stays";

  faulty.reset();
  faulty.fail_nth(platform::FsOp::kRename, 2, EIO);
  ASSERT_FALSE(replace_files(faulty, *dir, texts("two")));
  // The files are replaced one by one in the order given. A rename that fails in the middle leaves
  // the earlier files new and the later ones old, so a caller must not expect all or nothing.
  EXPECT_EQ(contents(), (std::vector<std::string>{"two", "old b.html", "old c.html"}));
  EXPECT_EQ(entries(), 3);

  faulty.reset();
  ASSERT_TRUE(replace_files(faulty, *dir, texts("three")));
  EXPECT_EQ(contents(), (std::vector<std::string>{"three", "three", "three"}));
  EXPECT_EQ(faulty.calls(platform::FsOp::kSync), 0) << "no file is flushed on its own";
  // Two syncs serve all three files, and the number does not depend on how many there are. The
  // first precedes the renames, as the failed sync above shows.
  EXPECT_EQ(faulty.calls(platform::FsOp::kSyncFileSystem), 2);
}

TEST_F(PublishFilesTest, FoldersOnOneFileSystemShareOneSync) {
  stdfs::create_directories(path("site"));
  stdfs::create_directories(path("vault/.quillory"));
  const auto open = [&](std::string_view rel) {
    return fs_.open_dir_below(dir_.path(), rel, false).value();
  };
  const platform::HeldDir site(fs_, open("site"), true);
  const platform::HeldDir own(fs_, open("vault/.quillory"), true);
  const std::vector<platform::OpenDir> folders{*site, *own};
  platform::FaultyFs faulty(fs_);
  auto disk = FileSystemSync::open(faulty, folders);
  ASSERT_TRUE(disk);
  ASSERT_TRUE(disk->sync());
  // Both folders lie below one temporary directory, so a second sync would only repeat the first.
  EXPECT_EQ(faulty.calls(platform::FsOp::kSyncFileSystem), 1);

  // The failure still names the first folder of that file system.
  faulty.fail_nth(platform::FsOp::kSyncFileSystem, 1, EIO);
  auto failed = disk->sync();
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().text,
              ::testing::HasSubstr("cannot write the files under " + site->path));
}

}  // namespace
}  // namespace quillory::publish

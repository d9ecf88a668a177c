/*
 * Tests the store that keeps one manifest file per slug in the vault's .quillory/published folder,
 * and the publishers that work on those files. Tests save, load, list and remove manifests in a
 * temporary vault, then look at the folder itself to see what was left on disk. Damaged files and
 * links are planted by hand after a first save has made the folder. The local publisher's list is
 * read from the same manifests, and the hosted stub writes one, so both are checked through the
 * store. The last tests cover how the stub derives a slug from a path and reads its options from
 * JSON.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/posix_fs.h"
#include "publish/hosted_stub.h"
#include "publish/local_publisher.h"
#include "publish/manifest_store.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;

// The slug given here goes into the manifest's content only. The file name comes from the slug
// passed to save, and the tests let the two differ to tell one saved manifest from another.
PublishedManifest manifest(std::string slug, std::vector<Publication> publications = {}) {
  return PublishedManifest{1,  "id-" + slug,           "local", slug, ItemKind::kNote, {"t"},
                           {}, std::move(publications)};
}

Publication publication(std::string publisher, std::string url) {
  return Publication{std::move(publisher), "P", std::move(url), "v", {}, 5, "9"};
}

class ManifestStoreTest : public ::testing::Test {
 protected:
  std::string published(std::string_view name = "") const {
    return vault_ + "/.quillory/published" + (name.empty() ? "" : "/" + std::string(name));
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  // Names with a leading dot are included, which is why .tombstones shows up in the results.
  std::vector<std::string> names(const std::string& dir) const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A new store for each call means nothing can carry over in memory; a test sees only what
  // reached the disk.
  ManifestStore store() { return ManifestStore(fs_, vault_); }

  test::TempDir tmp_{"qmanifest"};
  const std::string vault_ = tmp_.path();
  platform::PosixFs fs_;
};

TEST_F(ManifestStoreTest, SaveLoadRemoveAndTombstones) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there is a manifest. A missing file is a success holding nothing.
  auto none = store().load("trip");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(stdfs::exists(vault_ + "/.quillory"));

  ASSERT_TRUE(store().save("trip", manifest("first")));
  ASSERT_TRUE(store().save("trip", manifest("second")));
  // The second save replaced the first in place and left no temporary file behind. The tombstone
  // folder is there before anything has been removed.
  EXPECT_EQ(names(published()), (std::vector<std::string>{".tombstones", "trip.manifest.json"}));
  auto loaded = store().load("trip");
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->slug, "second");

  // Deleted, saved and deleted again in one second: one tombstone, the later one.
  ASSERT_TRUE(store().remove("trip", 1700000000));
  ASSERT_TRUE(store().save("trip", manifest("third")));
  ASSERT_TRUE(store().remove("trip", 1700000000));
  // A tombstone is named by slug and second, so two removals in the same second meet on one name.
  EXPECT_EQ(names(published(".tombstones")), std::vector<std::string>{"trip.1700000000.json"});
  EXPECT_NE(test::slurp(published(".tombstones/trip.1700000000.json")).find("\"third\""),
            std::string::npos);
  EXPECT_EQ(names(published()), std::vector<std::string>{".tombstones"});
  // Removing a slug that has no manifest counts as success.
  EXPECT_TRUE(store().remove("never", 1));
}

TEST_F(ManifestStoreTest, RefusedSlugsTouchNothing) {
  // Besides path characters and upper case, the plain word "index" and the empty slug are refused.
  for (const char* slug : {"../x", "A", "index", "", "a/b", "a:b"}) {
    SCOPED_TRACE(slug);
    auto saved = store().save(slug, manifest(slug));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, PublishErrorKind::kSchema);
    EXPECT_FALSE(store().load(slug));
    EXPECT_FALSE(store().remove(slug, 1));
  }
  // The slug is checked before any folder is made, so not even .quillory appears.
  EXPECT_FALSE(stdfs::exists(vault_ + "/.quillory"));
}

TEST_F(ManifestStoreTest, DamagedFilesFailALoadAndAreLeftOutOfTheList) {
  // This save also creates the published folder that the files planted below need.
  ASSERT_TRUE(store().save("good", manifest("good")));
  test::put(published("bad.manifest.json"), "{");
  test::put(published("latin.manifest.json"), "\xE9");
  stdfs::create_directories(published("dir.manifest.json"));
  test::put(published(".hidden.manifest.json"), test::slurp(published("good.manifest.json")));
  test::put(published("upper.MANIFEST.JSON"), test::slurp(published("good.manifest.json")));
  test::put(published("a.b.manifest.json"), test::slurp(published("good.manifest.json")));

  auto bad = store().load("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(display_publish_error(bad.error()),
            "schema/validation error: EOF while parsing an object at line 1 column 1");
  auto latin = store().load("latin");
  ASSERT_FALSE(latin);
  EXPECT_EQ(display_publish_error(latin.error()), "io error: stream did not contain valid UTF-8");
  // A folder standing under the manifest's name is a read error, not a missing manifest.
  auto dir = store().load("dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, PublishErrorKind::kIo);

  // A damaged entry does not fail the whole list. Hidden names and names with an upper-case suffix
  // are left out too, although their content is valid.
  auto list = store().list();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);  // good, and the file named a.b that holds it
  EXPECT_EQ((*list)[0].slug, "good");
  EXPECT_EQ((*list)[1].slug, "good");
}

// Manifests are never read through a link: not a linked file, not a linked folder.
TEST_F(ManifestStoreTest, LinksAreNeverRead) {
  ASSERT_TRUE(store().save("good", manifest("good")));
  const std::string outside = vault_ + "/outside.manifest.json";
  test::put(outside, test::slurp(published("good.manifest.json")));
  stdfs::create_symlink(outside, published("linked.manifest.json"));
  auto linked = store().load("linked");
  ASSERT_FALSE(linked);
  // The message carries the path and the system's own error text. Error numbers differ between
  // systems, and 40 is the Linux one.
  EXPECT_EQ(display_publish_error(linked.error()),
            "io error: cannot read the manifest " + published("linked.manifest.json") +
                ": Too many levels of symbolic links (os error 40)");
  auto list = store().list();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);

  // The folder moves away and a link takes its name, so the good manifest could still be reached
  // through it. Both calls must fail, since an empty list would look like a vault with nothing
  // published.
  stdfs::rename(published(), vault_ + "/real-published");
  stdfs::create_directory_symlink(vault_ + "/real-published", published());
  EXPECT_FALSE(store().list());
  EXPECT_FALSE(store().load("good"));
}

TEST_F(ManifestStoreTest, ListOfAVaultWithoutPublishedFolderIsEmpty) {
  auto list = store().list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(stdfs::exists(vault_ + "/.quillory"));
}

TEST_F(ManifestStoreTest, LocalListKeepsOnlyLocalPublications) {
  ASSERT_TRUE(store().save("foreign", manifest("foreign", {publication("other", "https://x")})));
  ASSERT_TRUE(store().save(
      "twice", manifest("twice", {publication("other", "https://y"),
                                  publication(std::string(kLocalPublisherId), "file:///a/"),
                                  publication(std::string(kLocalPublisherId), "file:///b/")})));
  auto list = LocalHtmlPublisher(fs_, vault_).list_local_publications();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].slug, "twice");
  EXPECT_EQ((*list)[0].url, "file:///a/");
  EXPECT_EQ((*list)[0].title, "");
}

TEST_F(ManifestStoreTest, HostedStubRecordsOnePublication) {
  // An earlier manifest under the same slug shows that the stub replaces it whole: its publication
  // "x" is not among those expected below.
  ASSERT_TRUE(store().save("my-daily-note", manifest("old", {publication("x", "y")})));
  // No slug is given, so it is derived from the note's path. The repeated tag "b" must come
  // through unchanged.
  PublishOptions opts{"ann", std::nullopt, {"b", "a", "b"}, "hosted"};
  auto result = publish_note_stub(fs_, vault_, "/v/Notes/My Daily_Note.MD", opts, 1714521600);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->url, "https://publish.quillory.example/u/ann/my-daily-note/");
  EXPECT_EQ(result->version_id, "stub-1714521600");
  EXPECT_EQ(result->size_bytes, 0u);
  EXPECT_EQ(result->published_at, "1714521600");
  auto saved = store().load("my-daily-note");
  ASSERT_TRUE(saved && *saved);
  // The time passed in is the source of the manifest id, the version id and the publication time,
  // which makes the whole record predictable.
  const PublishedManifest expected{
      1,
      "stub-1714521600",
      "ann",
      "my-daily-note",
      ItemKind::kNote,
      {"b", "a", "b"},
      {"/v/Notes/My Daily_Note.MD"},
      {Publication{
          "hosted", "Quillory Publish", result->url, "stub-1714521600", {}, 0, "1714521600"}}};
  EXPECT_EQ(**saved, expected);

  // A slug in the options is used in place of the derived one. The path /v/a.md alone would give
  // "a", yet the call fails on "../x".
  opts.slug = "../x";
  EXPECT_FALSE(publish_note_stub(fs_, vault_, "/v/a.md", opts, 1));
  EXPECT_FALSE(stdfs::exists(vault_ + "/x.manifest.json"));
}

TEST(HostedStubTest, SlugFromNotePath) {
  // Both slash kinds split the path, and only a final .md in any case is cut, so "Trip
  // Plan.final.md" keeps ".final". Each space or underscore becomes its own hyphen, so two spaces
  // give two, while a tab stays. Lower-casing reaches beyond ASCII, and a path without a usable
  // name gives "untitled".
  const struct {
    const char* path;
    const char* slug;
  } cases[] = {
      {"C:\\notes\\My Daily_Note.MD", "my-daily-note"},
      {"/v/Trip Plan.final.md", "trip-plan.final"},
      {"/v/two  spaces.md", "two--spaces"},
      {"/v/tab\there.md", "tab\there"},
      {"/v/.Plan", ".plan"},
      {"/v/notes/", "notes"},
      {"", "untitled"},
      {"/v/..", "untitled"},
      {"/", "untitled"},
      {"/v/ÉTÉ.md", "été"},
  };
  for (const auto& c : cases) EXPECT_EQ(slug_from_note_path(c.path), c.slug) << c.path;
}

TEST(HostedStubTest, OptionMessages) {
  // Options may be an object or an array of four values in field order. The unknown key userId is
  // passed over, so the error is about the absent user_id.
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"userId":"a","tags":[],"publisher_id":"p"})", "missing field `user_id`"},
      {R"({"user_id":"a"})", "missing field `tags`"},
      {R"(["a",null,[]])", "invalid length 3, expected struct PublishOptions with 4 elements"},
      {R"(["a",null,[],"p",1])", "invalid length 5, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct PublishOptions"},
      {R"({"user_id":"a","tags":"t","publisher_id":"p"})",
       "invalid type: string \"t\", expected a sequence"},
  };
  for (const auto& c : cases) {
    auto r = publish_options_from_value(ipc::Json::parse(c.json));
    // The "<ok>" text makes an unexpected success show up as a plain mismatch.
    EXPECT_EQ(r ? "<ok>" : r.error(), c.expected) << c.json;
  }
  auto ok = publish_options_from_value(ipc::Json::parse(R"(["a",null,["t"],"p"])"));
  ASSERT_TRUE(ok);
  // A null in the slug's place means no slug was chosen, the same as std::nullopt.
  EXPECT_EQ(ok->slug, std::nullopt);
}

}  // namespace
}  // namespace quillory::publish

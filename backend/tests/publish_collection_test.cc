// Collection runs, unpublishing and opening the destination, with the file system's
// failures injected where the script tests cannot reach.
#include "publish/publishers/publish_collection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "ipc/command_args.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "publish/commands.h"
#include "publish/local_publisher.h"
#include "publish/manifest_store.h"
#include "publish/publishers/publish_note.h"
#include "publish/publishers/site_index.h"
#include "publish/publishers/unpublish.h"
#include "publish/settings.h"
#include "test_files.h"

namespace quillory::publish {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The title is built before the slug is moved from; swapping those lines would leave the title
// without its slug. Dates may be short texts such as "3", where a higher one is newer.
NoteInput note(std::string slug, std::string date, std::string md = "Hello") {
  NoteInput n;
  n.title = "Title of " + slug;
  n.slug = std::move(slug);
  n.date_iso = std::move(date);
  n.source_md = std::move(md);
  return n;
}

// The vault and the site lie side by side in one temporary folder. The site folder is not created
// here, so its absence can show that a run wrote nothing.
class CollectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    vault_ = tmp_.path() + "/vault";
    site_ = tmp_.path() + "/site";
    stdfs::create_directories(vault_);
    use_settings(true);
  }

  // Flat puts a page at site/slug.html; nested gives each note a folder with index.html and its
  // images. Saving goes through the real file system, so it never uses up an injected failure.
  void use_settings(bool flat) {
    LocalHtmlSettings settings;
    settings.destination_path = site_;
    settings.flat_layout = flat;
    ASSERT_TRUE(save_local_html_settings(posix_, vault_, settings));
  }

  // Manifests are kept in the vault, not in the site, so wiping the site between rounds leaves
  // them in place.
  std::string manifest(std::string_view slug) const {
    return vault_ + "/.quillory/published/" + std::string(slug) + ".manifest.json";
  }

  // Files left behind by a write that never finished.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    // Pages go to the site and manifests to the vault, so both have to be searched.
    for (const std::string& root : {site_, vault_}) {
      // The iterator throws on a missing folder, and after a refused run the site may not exist.
      if (!stdfs::exists(root)) continue;
      for (const auto& e : stdfs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename();
        // Counts files that carry the atomic writer's temporary name, and whatever lies directly
        // in a .staging folder.
        if (platform::is_write_atomic_temp_name(name) ||
            (e.path().parent_path().filename() == ".staging")) {
          out.push_back(e.path());
        }
      }
    }
    return out;
  }

  // Gives the slugs in their stored order, which the tests compare too. An index that cannot be
  // parsed gives an empty list.
  std::vector<std::string> index_slugs() const {
    auto entries = index_entries_from_json(test::slurp(index_data_path(site_)));
    std::vector<std::string> out;
    if (entries) {
      for (const IndexEntry& e : *entries) out.push_back(e.slug);
    }
    return out;
  }

  test::TempDir tmp_{"quillory-collection"};
  platform::PosixFs posix_;
  std::string vault_;
  std::string site_;
};

// The dates fall from a to c and a run works from the newest note to the oldest, so the notes are
// handled in the order a, b, c.
std::vector<NoteInput> three_notes() { return {note("a", "3"), note("b", "2"), note("c", "1")}; }

TEST_F(CollectionTest, AFailurePartWayKeepsTheNotesMovedInBeforeIt) {
  platform::FaultyFs faulty(posix_);
  const LocalHtmlPublisher publisher(faulty, vault_);
  // Renames: the record of published files, note a's page and manifest, then b's page.
  faulty.fail_nth(platform::FsOp::kRename, 4, EIO);
  // The publisher and the run share the faulty file system, so the renames of both are counted
  // together.
  auto run = publish_collection(faulty, publisher, three_notes(), "me");
  ASSERT_FALSE(run);
  EXPECT_THAT(display_publish_error(run.error()), StartsWith("io error: "));

  EXPECT_TRUE(stdfs::exists(site_ + "/a.html"));
  EXPECT_TRUE(stdfs::exists(manifest("a")));
  // The index is brought up to date even though the run failed; otherwise note a's page would be
  // online but unlisted.
  EXPECT_EQ(index_slugs(), (std::vector<std::string>{"a"})) << "the index keeps note a";
  // Note b failed on its own rename and c was never reached, so neither has a page or a manifest.
  for (const char* slug : {"b", "c"}) {
    EXPECT_FALSE(stdfs::exists(site_ + "/" + slug + ".html")) << slug;
    EXPECT_FALSE(stdfs::exists(manifest(slug))) << slug;
  }
  EXPECT_FALSE(stdfs::exists(site_ + "/index.html")) << "site pages come after every note";
  // The record of the last publish must not appear for a run that stopped part way.
  EXPECT_FALSE(stdfs::exists(site_ + "/.quillory/last-publish.json"));
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());

  // The next run replaces what the failed one left.
  auto again = publish_collection(posix_, publisher, three_notes(), "me");
  ASSERT_TRUE(again) << display_publish_error(again.error());
  EXPECT_EQ(index_slugs(), (std::vector<std::string>{"a", "b", "c"}));
}

// The staged files are synced to disk before any of them is moved into place, so a failure there
// leaves neither pages nor manifests.
TEST_F(CollectionTest, ADiskThatCannotWriteBackLeavesNothingInPlace) {
  platform::FaultyFs faulty(posix_);
  const LocalHtmlPublisher publisher(faulty, vault_);
  faulty.fail_nth(platform::FsOp::kSyncFileSystem, 1, EIO);
  auto run = publish_collection(faulty, publisher, three_notes(), "me");
  ASSERT_FALSE(run);
  EXPECT_THAT(run.error().text, HasSubstr("cannot write the files under " + site_));
  for (const char* slug : {"a", "b", "c"}) {
    EXPECT_FALSE(stdfs::exists(site_ + "/" + slug + ".html")) << slug;
    EXPECT_FALSE(stdfs::exists(manifest(slug))) << slug;
  }
  EXPECT_THAT(leftovers(), ::testing::IsEmpty());
}

TEST_F(CollectionTest, RefusalsComeBeforeAnyPageIsWritten) {
  const LocalHtmlPublisher publisher(posix_, vault_);
  // Note a is valid in every case, so a page for it would mean that writing began before all notes
  // were checked. If a run wrongly succeeds, the empty text makes the caller's comparison fail
  // without reading an error that is not there.
  const auto refused = [&](std::vector<NoteInput> notes) {
    auto run = publish_collection(posix_, publisher, std::move(notes), "me");
    EXPECT_FALSE(run);
    EXPECT_FALSE(stdfs::exists(site_ + "/a.html"));
    return run ? std::string() : display_publish_error(run.error());
  };
  std::vector<NoteInput> bad_slug = three_notes();
  // The fault is in the last note, yet it stops the whole run. The message names the first illegal
  // character, 'B'.
  bad_slug[2].slug = "Bad_Slug";
  EXPECT_EQ(refused(bad_slug),
            "schema/validation error: slug contains illegal char 'B' (allowed: a-z 0-9 -)");
  std::vector<NoteInput> bad_draft = three_notes();
  // A note tagged as a draft has its slug checked like the others.
  bad_draft.push_back(note("-draft", "9"));
  bad_draft.back().tags = {"draft"};
  EXPECT_THAT(refused(bad_draft), HasSubstr("slug must not start or end with '-'"));
  std::vector<NoteInput> bad_asset = three_notes();
  // An extension holding a slash and dots could change the path the image is written to, so it is
  // refused.
  bad_asset[1].assets["x.png"] = NoteAssetInput{"png/..", {1}};
  EXPECT_THAT(refused(bad_asset), HasSubstr("asset extension"));
  // After three refusals not even the site folder has been made.
  EXPECT_FALSE(stdfs::exists(site_));

  // A manifest that cannot be read stops the run under the lock, before any write.
  test::put(manifest("c"), "{not json");
  EXPECT_THAT(refused(three_notes()), StartsWith("schema/validation error: "));
  EXPECT_FALSE(stdfs::exists(manifest("a")));
  // The broken manifest has to go, or it could stop the next run before the settings are what
  // fails.
  stdfs::remove(manifest("c"));

  // This is valid JSON with the wrong type for the field. The publisher was built before the file
  // was damaged, so the error shows that settings are read for each run.
  test::put(local_html_settings_path(vault_), "{\"flat_layout\": 3}");
  EXPECT_THAT(refused(three_notes()), HasSubstr("a copy was set aside as"));
}

// In the nested layout a note's folder is replaced as a whole, which takes two renames, and a
// failure between them must be undone.
TEST_F(CollectionTest, AFailedFolderSwapKeepsTheOldFolderThePublishers) {
  use_settings(false);
  const LocalHtmlPublisher publisher(posix_, vault_);
  NoteInput first = note("trip", "1");
  first.assets["a.png"] = NoteAssetInput{"png", {1, 2, 3}};
  first.source_md = "![a](a.png)";
  ASSERT_TRUE(publish_note(posix_, publisher, first, "me"));

  NoteInput second = first;
  second.assets["a.png"] = NoteAssetInput{"png", {4, 5, 6, 7}};
  platform::FaultyFs faulty(posix_);
  // Renames: the record, the old folder aside, then the new one in.
  faulty.fail_nth(platform::FsOp::kRename, 3, EIO);
  // The old folder has already been moved aside when the third rename fails, so it has to be moved
  // back.
  ASSERT_FALSE(publish_note(faulty, LocalHtmlPublisher(faulty, vault_), second, "me"));
  ASSERT_EQ(std::distance(stdfs::directory_iterator(site_ + "/trip"), {}), 2)
      << "the old page and its image are back";

  // The restored folder must still count as the publisher's own, or this run could not replace it.
  auto again = publish_note(posix_, publisher, second, "me");
  ASSERT_TRUE(again) << display_publish_error(again.error());
  // Again one page and one image: nothing of the replaced version stays behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(site_ + "/trip"), {}), 2);
}

TEST_F(CollectionTest, OnlyTheExactDraftTagHoldsANoteBackAndOnlyWhenAsked) {
  // The site is wiped first, so the index shows only what this call published.
  const auto published = [&](bool respect_drafts) {
    stdfs::remove_all(site_);
    LocalHtmlSettings settings;
    settings.destination_path = site_;
    settings.flat_layout = true;
    settings.respect_drafts = respect_drafts;
    EXPECT_TRUE(save_local_html_settings(posix_, vault_, settings));
    // The dates fall from 4 to 1, so the index keeps the order of this list.
    std::vector<NoteInput> notes = {note("exact", "4"), note("upper", "3"), note("longer", "2"),
                                    note("plain", "1")};
    // The tag holds a note back wherever it stands in the list. A capital letter or a longer word,
    // as in the next two notes, does not match.
    notes[0].tags = {"trip", "draft"};
    notes[1].tags = {"Draft"};
    notes[2].tags = {"drafts"};
    auto results = publish_collection(posix_, LocalHtmlPublisher(posix_, vault_), notes, "me");
    EXPECT_TRUE(results);
    return index_slugs();
  };
  EXPECT_EQ(published(true), (std::vector<std::string>{"upper", "longer", "plain"}));
  EXPECT_EQ(published(false), (std::vector<std::string>{"exact", "upper", "longer", "plain"}));
}

TEST_F(CollectionTest, TwoNotesOfOneSlugLeaveTheOlderOnesPage) {
  // The layouts replace a page in different ways, one file or a whole folder, so both are run.
  // Only the site is wiped between them; the manifest from the flat round is still there for the
  // nested one.
  for (const bool flat : {true, false}) {
    SCOPED_TRACE(flat ? "flat" : "nested");
    stdfs::remove_all(site_);
    use_settings(flat);
    const LocalHtmlPublisher publisher(posix_, vault_);
    // Twice: the second run replaces pages the first wrote.
    for (int run = 0; run < 2; ++run) {
      // The older note comes first in the input but is still written last, so the outcome follows
      // the dates and not the order given.
      std::vector<NoteInput> notes = {note("dup", "1", "older text"), note("dup", "2", "newer")};
      notes[0].assets["a.png"] = NoteAssetInput{"png", {1, 2, 3}};
      notes[0].source_md += " ![a](a.png)";
      auto results = publish_collection(posix_, publisher, std::move(notes), "me");
      ASSERT_TRUE(results) << display_publish_error(results.error());
      // Both notes get a result although only one page remains.
      ASSERT_EQ(results->size(), 2u);
    }
    const std::string page = test::slurp(site_ + (flat ? "/dup.html" : "/dup/index.html"));
    EXPECT_THAT(page, HasSubstr("older text")) << "written last, in date order";
    EXPECT_THAT(page, ::testing::Not(HasSubstr("newer")));
    EXPECT_EQ(index_slugs(), (std::vector<std::string>{"dup"}));
    auto manifest = ManifestStore(posix_, vault_).load("dup");
    // The first test covers a load that failed, the second a load that found no manifest.
    ASSERT_TRUE(manifest && *manifest);
    // Each layout writes this slug four times, two notes in two runs, and there is still one
    // publication on record.
    EXPECT_EQ((*manifest)->publications.size(), 1u);
    EXPECT_THAT(leftovers(), ::testing::IsEmpty());
    if (!flat) {
      EXPECT_EQ(std::distance(stdfs::directory_iterator(site_ + "/dup"), {}), 2)
          << "the page and its image";
      EXPECT_TRUE(stdfs::is_empty(site_ + "/.staging")) << "no replaced folder stays";
    }
  }
}

TEST_F(CollectionTest, UnpublishStopsBeforeRemovingWhatItCannotAccountFor) {
  const LocalHtmlPublisher publisher(posix_, vault_);
  ASSERT_TRUE(publish_collection(posix_, publisher, three_notes(), "me"));

  // An index that cannot be read: the page would come back on the site pages.
  const std::string index = index_data_path(site_);
  stdfs::rename(index, index + ".aside");
  // A folder in the file's place makes the read fail whoever runs the test, which taking away
  // permissions would not do for root.
  stdfs::create_directories(index);
  auto unreadable = unpublish_local(posix_, publisher, "b");
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(display_publish_error(unreadable.error()), HasSubstr("cannot read the site index"));
  // The page and manifest are still there, so the index is read before anything is removed.
  EXPECT_TRUE(stdfs::exists(site_ + "/b.html"));
  EXPECT_TRUE(stdfs::exists(manifest("b")));
  // This removes only an empty folder. The real index then goes back, ready for the next part.
  stdfs::remove(index);
  stdfs::rename(index + ".aside", index);

  // An index that cannot be written fails the command once the page is gone.
  platform::FaultyFs faulty(posix_);
  // Removing the page creates no file and so succeeds, while rewriting the index needs a new file
  // and fails. Error 28 is ENOSPC.
  faulty.fail_always(platform::FsOp::kCreateNew, ENOSPC);
  auto unwritable = unpublish_local(faulty, LocalHtmlPublisher(faulty, vault_), "b");
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(display_publish_error(unwritable.error()), HasSubstr("(os error 28)"));
  EXPECT_FALSE(stdfs::exists(site_ + "/b.html"));
  // The old index survives whole and still lists b, although its page is gone.
  EXPECT_EQ(index_slugs(), (std::vector<std::string>{"a", "b", "c"}));

  // Running it again finishes the job.
  ASSERT_TRUE(unpublish_local(posix_, publisher, "b"));
  // The second attempt accepts that the page is already missing and goes on to the index and the
  // site pages.
  EXPECT_EQ(index_slugs(), (std::vector<std::string>{"a", "c"}));
  EXPECT_THAT(test::slurp(site_ + "/index.html"), ::testing::Not(HasSubstr("./b.html")));
}

// The opener a test hands in: it records the folders it was asked to open.
struct RecordingOpener {
  std::vector<std::string> opened;
  // When set, the opener still records the folder but answers with this text as its error.
  std::optional<std::string> fails_with;
  // The returned function points back at this object, which must therefore outlive it.
  platform::FolderOpener fn() {
    return [this](std::string_view folder) -> std::expected<void, std::string> {
      opened.emplace_back(folder);
      if (fails_with) return std::unexpected(*fails_with);
      return {};
    };
  }
};

TEST_F(CollectionTest, OpeningTheDestination) {
  // The folders of the temporary folder count as the user's picks here.
  const Places places{vault_,
                      [&](std::string_view path) -> std::optional<std::string> {
                        // A path outside the temporary folder gets no answer, which marks it as
                        // not picked by the user.
                        if (!platform::is_within(tmp_.path(), path)) return std::nullopt;
                        return std::string(path);
                      },
                      std::nullopt, std::nullopt};
  const ipc::Payload no_args{ipc::Json::object(), std::nullopt};
  const ipc::CommandArgs args("local_html_open_destination", no_args);
  // Saves the settings, runs the command and turns the answer into text: "null" for success,
  // otherwise the error.
  const auto open_with = [&](const LocalHtmlSettings& settings, RecordingOpener& opener) {
    EXPECT_TRUE(save_local_html_settings(posix_, vault_, settings));
    auto answer = open_destination_command(posix_, args, places, opener.fn());
    return answer ? std::string("null") : answer.error().text;
  };
  test::put(tmp_.path() + "/a-file", "x");
  // In order: no destination, a folder not created yet, a file in the folder's place, and a
  // relative path.
  const struct {
    std::optional<std::string> dest;
    std::string answer;
  } refusals[] = {
      {std::nullopt, "destination_path not set"},
      {site_, "destination folder " + site_ + " does not exist; publish something first"},
      {tmp_.path() + "/a-file", "destination " + tmp_.path() + "/a-file is not a folder"},
      {"blog", "destination blog is not an absolute path"},
  };
  for (const auto& r : refusals) {
    // A fresh opener for each row, so the empty list proves that this refusal never reached it.
    RecordingOpener opener;
    LocalHtmlSettings settings;
    settings.destination_path = r.dest;
    EXPECT_EQ(open_with(settings, opener), r.answer);
    EXPECT_TRUE(opener.opened.empty());
  }

  stdfs::create_directories(site_);
  LocalHtmlSettings settings;
  settings.destination_path = site_;
  RecordingOpener opener;
  EXPECT_EQ(open_with(settings, opener), "null");
  EXPECT_EQ(opener.opened, (std::vector<std::string>{site_}));
  // An error from the opener comes back word for word.
  opener.fails_with = "cannot open file:///x: no handler";
  EXPECT_EQ(open_with(settings, opener), "cannot open file:///x: no handler");

  RecordingOpener untouched;
  test::put(local_html_settings_path(vault_), "not json");
  // The command is called directly because open_with would first save good settings over the
  // damaged file.
  const std::string damaged =
      open_destination_command(posix_, args, places, untouched.fn()).error().text;
  EXPECT_THAT(damaged, StartsWith("publisher settings file "));
  EXPECT_TRUE(untouched.opened.empty());
}

}  // namespace
}  // namespace quillory::publish

/*
 * Pins down how LibsqlProvider serves a vault from one database file: paths and refusals,
 * metadata, search, blobs, streamed texts, builds and imports. A test starts with a fresh vault in
 * a temporary folder, acts through provider_ with absolute paths from at(), and checks the answers
 * or, with peek(), the stored rows. peek() has a connection of its own and so sees only what is
 * committed, which the import test relies on. Ranking and builds are checked against a slower
 * route to the same result: ranked_the_long_way, and the same operations made one call at a time.
 */
#include "storage/libsql_provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/database.h"

namespace quillory::storage {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::query_text;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

// Keeps the order of the listing, so a caller can check the order too or sort the names when only
// the set matters.
std::vector<std::string> names_of(const DirListing& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing.files) names.push_back(e.file_name);
  return names;
}

// Members are built top down and destroyed bottom up: the paths need dir_, and provider_ must
// close its database before the folder is removed.
class LibsqlProviderTest : public ::testing::Test {
 protected:
  LibsqlProviderTest() {
    std::filesystem::create_directories(root_);
    provider_ = open(std::nullopt);
  }

  // Opens the fixture's own database file again, with or without a key. A failure is reported here
  // and gives null; tests that expect a refusal call open_libsql_provider directly instead.
  std::unique_ptr<LibsqlProvider> open(std::optional<std::string> passphrase) {
    auto opened = open_libsql_provider(fs_, db_path_, std::move(passphrase), root_);
    EXPECT_TRUE(opened) << opened.error().to_display();
    return opened ? std::move(*opened) : nullptr;
  }

  // Joins the texts without tidying them, so a spelling such as "work//plan.md" reaches the
  // provider as written.
  std::string at(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void write(std::string_view rel, std::string_view text) {
    auto done = provider_->write_text(at(rel), text);
    ASSERT_TRUE(done) << done.error().to_display();
  }

  // A second connection to look at the rows behind the provider's back.
  std::string peek(const std::string& sql) {
    // Errors come back as text, so a failed connection shows up in the caller's comparison. No key
    // is given, which limits this to vaults that are not encrypted.
    auto conn = open_libsql_database(db_path_, std::nullopt)->connect();
    return conn ? query_text(*conn, sql) : "error: " + conn.error();
  }

  TempDir dir_;
  platform::PosixFs fs_;
  const std::string root_ = dir_.file("Notes");
  const std::string db_path_ = root_ + "/.quillory/quillory.db";
  std::unique_ptr<LibsqlProvider> provider_;
};

TEST_F(LibsqlProviderTest, OpeningCreatesAMigratedDatabaseInWalMode) {
  ASSERT_TRUE(provider_);
  EXPECT_TRUE(std::filesystem::exists(db_path_));
  EXPECT_EQ(peek("PRAGMA journal_mode"), "wal");
  // One row per applied migration. A new migration has to extend this list.
  EXPECT_EQ(peek("SELECT group_concat(version) FROM schema_version"), "1,2");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/.quillory/blobs"));

  const StorageInfo info = provider_->backend_info();
  EXPECT_EQ(info.name, "libsql");
  EXPECT_TRUE(info.supports_encryption);
  EXPECT_FALSE(info.supports_sync);
  EXPECT_TRUE(info.supports_search_index);
  // The location is the vault folder, not the database file inside it.
  EXPECT_EQ(info.location, root_);
}

TEST_F(LibsqlProviderTest, EncryptedVaultOpensOnlyWithItsPassphrase) {
  // The constructor has already made an unencrypted database. It is closed before its files are
  // deleted, so that the next open starts a new one under the key.
  provider_.reset();
  std::filesystem::remove_all(root_ + "/.quillory");
  std::filesystem::create_directories(root_);
  {
    // The block closes the keyed provider before the same file is tried with other keys.
    auto keyed = open("pw");
    ASSERT_TRUE(keyed);
    ASSERT_TRUE(keyed->write_text(at("a.md"), "secret"));
  }
  // A passphrase one letter off and none at all must give the same kind of error: without the key
  // the file does not look like a database.
  for (const std::optional<std::string>& wrong :
       {std::optional<std::string>("px"), std::optional<std::string>()}) {
    auto opened = open_libsql_provider(fs_, db_path_, wrong, root_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::kWrongPassphrase);
    EXPECT_THAT(opened.error().to_display(), HasSubstr("not a database"));
  }
  // An empty passphrase is refused outright instead of opening the vault without encryption, and
  // the check after it shows that the folder "other" was not even created.
  auto empty = open_libsql_provider(fs_, dir_.file("other/quillory.db"), "", root_);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_display(), "Failed to open encrypted DB: the passphrase is empty");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other")));

  // The refused attempts left the file as it was: the right key still opens it and the text is
  // intact.
  auto right = open("pw");
  ASSERT_TRUE(right);
  EXPECT_EQ(*right->read_text(at("a.md")), "secret");
}

TEST_F(LibsqlProviderTest, WritesAndReadsTextAndBytes) {
  // The folders on the way are made by the write. They get rows of their own, with size 0 and no
  // content type, while a.md has the 5 bytes of "hello".
  write("new/sub/a.md", "hello");
  EXPECT_EQ(*provider_->read_text(at("new/sub/a.md")), "hello");
  EXPECT_EQ(peek("SELECT group_concat(kind || ':' || name || ':' || size || ':' ||"
                 " coalesce(mime_type, '-'), ' ') FROM files"),
            "dir:new:0:- dir:sub:0:- file:a.md:5:text/plain");

  // The first byte is not valid UTF-8 and the last is zero, so a store that treated content as
  // text or stopped at a zero byte would not give these bytes back.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0};
  ASSERT_TRUE(provider_->write_bytes(at("Photo.PNG"), png));
  EXPECT_EQ(*provider_->read_bytes(at("Photo.PNG")), png);
  // The same bytes as Photo.PNG under a name without an extension: image/png there and
  // application/octet-stream here shows that the type comes from the name, in either letter case.
  ASSERT_TRUE(provider_->write_bytes(at("README"), png));
  write("data.json", "{}");
  // Restricted to the top folder, so a.md in new/sub does not appear in the list.
  EXPECT_EQ(peek("SELECT group_concat(mime_type, ' ') FROM files WHERE parent_id IS NULL AND "
                 "kind = 'file'"),
            "image/png application/octet-stream text/plain");

  // A rewrite changes size and content and keeps the content type.
  write("Photo.PNG", "now text");
  EXPECT_EQ(*provider_->read_text(at("Photo.PNG")), "now text");
  // "now text" has 8 bytes. The type stays image/png although the new content came in as text.
  EXPECT_EQ(peek("SELECT mime_type || ':' || size FROM files WHERE name = 'Photo.PNG'"),
            "image/png:8");

  // An empty file is a file with content of length zero: reading it succeeds and must not be
  // mistaken for a missing one.
  write("empty.md", "");
  EXPECT_EQ(*provider_->read_text(at("empty.md")), "");
  EXPECT_THAT(*provider_->read_bytes(at("empty.md")), IsEmpty());

  // The apostrophe would end a string literal if names were pasted into the SQL.
  write("it's new.md", "quote");
  EXPECT_EQ(*provider_->read_text(at("it's new.md")), "quote");
}

TEST_F(LibsqlProviderTest, WriteFailures) {
  // Creates exactly two rows, the folder and the file. The count at the end of the test relies on
  // that.
  write("notes/a.md", "x");
  // The temporary folder differs from run to run, so the expected texts carry {root} and {dir},
  // which the loop fills in. The last case, Notes2, begins with the same letters as the vault
  // folder Notes; a plain prefix comparison would take it as inside.
  const struct {
    std::string path;
    const char* display;
  } cases[] = {
      {root_, "Invalid path '{root}': the vault folder itself cannot be changed"},
      {root_ + "/", "Invalid path '{root}/': the vault folder itself cannot be changed"},
      {at(".quillory/settings.json"),
       "Invalid path '{root}/.quillory/settings.json': the vault's own folder is not for file "
       "commands"},
      {at("notes"), "Invalid path '{root}/notes': is a folder"},
      {at("notes/a.md/b.md"), "Invalid path '{root}/notes/a.md/b.md': 'a.md' is a file"},
      {dir_.file("Notes2/x.md"), "Invalid path '{dir}/Notes2/x.md': outside the vault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto done = provider_->write_text(c.path, "y");
    ASSERT_FALSE(done);
    std::string expected = c.display;
    // 6 is the length of "{root}", and 5 below that of "{dir}". Only the first occurrence is
    // replaced, which is enough as no text holds two.
    if (auto p = expected.find("{root}"); p != std::string::npos) expected.replace(p, 6, root_);
    if (auto p = expected.find("{dir}"); p != std::string::npos) {
      expected.replace(p, 5, dir_.path().string());
    }
    EXPECT_EQ(done.error().to_display(), expected);
  }
  EXPECT_EQ(*provider_->read_text(at("notes/a.md")), "x");
  EXPECT_FALSE(provider_->create_dir_all(at("notes/a.md/deeper")));
  // Still the folder and the file: the refusals left no half-made folders behind.
  EXPECT_EQ(peek("SELECT count(*) FROM files"), "2");
}

TEST_F(LibsqlProviderTest, ReadingTextThatIsNotUtf8) {
  // 0xFF occurs nowhere in UTF-8, hence the error at index 0.
  const std::vector<uint8_t> bad = {0xFF, 0xFE, 0x41};
  ASSERT_TRUE(provider_->write_bytes(at("bad.bin"), bad));
  EXPECT_EQ(provider_->read_text(at("bad.bin")).error().to_display(),
            "invalid utf-8 sequence of 1 bytes from index 0");
  EXPECT_EQ(*provider_->read_bytes(at("bad.bin")), bad);
  // Asking for the file's info does not fail on such content: the text is left empty and the size
  // is still the real 3 bytes.
  auto info = provider_->file_info(at("bad.bin"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->file_text, "");
  EXPECT_EQ(info->size, 3u);

  // 0xC3 opens a two-byte character and the file ends there. That is reported as incomplete, apart
  // from a byte that is wrong in itself, and the index 1 is where the cut character starts.
  ASSERT_TRUE(provider_->write_bytes(at("cut.bin"), std::vector<uint8_t>{0x61, 0xC3}));
  EXPECT_EQ(provider_->read_text(at("cut.bin")).error().to_display(),
            "incomplete utf-8 byte sequence from index 1");
}

TEST_F(LibsqlProviderTest, ListsAFolder) {
  write("work/plan.md", "plan text");
  ASSERT_TRUE(provider_->create_dir_all(at("work/drafts")));
  ASSERT_TRUE(provider_->create_dir_all(at("_images")));
  write("top.md", "t");

  auto listing = provider_->list_directory(at("work"));
  ASSERT_TRUE(listing) << listing.error().to_display();
  ASSERT_EQ(listing->files.size(), 2u);
  // The entries are checked by position: plan.md, written first, comes before drafts, so the
  // listing is not sorted by name.
  const FileEntry& plan = listing->files[0];
  EXPECT_EQ(plan.file_path, root_ + "/work/plan.md");
  EXPECT_EQ(plan.file_name, "plan.md");
  // A listing leaves the text out and gives only the size, here the 9 bytes of "plan text". The
  // text comes with file_info, at the end of this test.
  EXPECT_EQ(plan.file_text, "");
  EXPECT_EQ(plan.size, 9u);
  EXPECT_TRUE(plan.is_file);
  EXPECT_FALSE(plan.is_dir);
  EXPECT_FALSE(plan.readonly);
  EXPECT_EQ(plan.last_modified.secs, 0);
  const FileEntry& drafts = listing->files[1];
  EXPECT_EQ(drafts.file_path, root_ + "/work/drafts");
  EXPECT_TRUE(drafts.is_dir);
  EXPECT_EQ(drafts.size, 0u);

  // The root, however it is spelled, lists everything at the top but the pictures'
  // own folder, which lists as any other.
  ASSERT_TRUE(provider_->create_dir_all(at("work/_images")));
  // Three spellings of the same folder: bare, with a trailing slash, and with a doubled slash and
  // a dot.
  for (const std::string& spelled : {root_, root_ + "/", root_ + "//."}) {
    auto top = provider_->list_directory(spelled);
    ASSERT_TRUE(top);
    EXPECT_THAT(names_of(*top), UnorderedElementsAre("work", "top.md"));
  }
  EXPECT_THAT(names_of(*provider_->list_directory(at("work"))),
              UnorderedElementsAre("plan.md", "drafts", "_images"));
  // Listing a file succeeds with no entries, whereas a path that does not exist is an error.
  EXPECT_THAT(provider_->list_directory(at("top.md"))->files, IsEmpty());
  EXPECT_EQ(provider_->list_directory(at("nowhere")).error().to_display(),
            "Not found: " + at("nowhere"));

  auto info = provider_->file_info(at("work//plan.md"));
  ASSERT_TRUE(info);
  // The path comes back as the caller spelled it, doubled slash included, although it was
  // understood as work/plan.md.
  EXPECT_EQ(info->file_path, at("work//plan.md"));
  EXPECT_EQ(info->file_text, "plan text");
}

TEST_F(LibsqlProviderTest, AnswersWhatIsAFile) {
  write("work/plan.md", "x");
  // A missing path answers false and not an error, which is why the loop can read the result
  // directly. "Work/plan.md" is missing too: names are compared with letter case.
  const struct {
    std::string path;
    bool is_file;
  } cases[] = {
      {at("work/plan.md"), true}, {at("work"), false},         {root_, false},
      {at("missing.md"), false},  {at("Work/plan.md"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(*provider_->is_file(c.path), c.is_file);
  }
  // Reading a folder as text gives the same error as a path that is not there.
  EXPECT_EQ(provider_->read_text(at("work")).error().to_display(), "Not found: " + at("work"));
}

TEST_F(LibsqlProviderTest, RenamingAFolderCarriesItsSubtreeAndKeepsTextsFindable) {
  write("notes/sub/b.md", "quarterly budget");
  // Differs from "notes" only in the case of one letter. A rename that matched paths without
  // regard to case would carry this note along.
  write("Notes/x.md", "other");
  ASSERT_TRUE(provider_->set_item_metadata(at("notes/sub/b.md"), {"desc", "sum", {}, {}}));

  ASSERT_TRUE(provider_->rename_entry(at("notes"), "archive"));
  EXPECT_EQ(*provider_->read_text(at("archive/sub/b.md")), "quarterly budget");
  EXPECT_FALSE(*provider_->is_file(at("notes/sub/b.md")));
  // The metadata was set at the old path and is found at the new one, although only the folder
  // above it was renamed.
  EXPECT_EQ(provider_->get_item_metadata(at("archive/sub/b.md"))->value().description, "desc");
  EXPECT_EQ(*provider_->read_text(at("Notes/x.md")), "other");

  // A renamed note keeps its text in the index and its metadata.
  ASSERT_TRUE(provider_->rename_entry(at("archive/sub/b.md"), "c.md"));
  EXPECT_EQ(provider_->get_item_metadata(at("archive/sub/c.md"))->value().summary, "sum");
  // A path without metadata answers successfully with nothing. The old name also must not keep a
  // copy.
  EXPECT_EQ(*provider_->get_item_metadata(at("archive/sub/b.md")), std::nullopt);
  auto found = provider_->search(root_, "budget");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->files.size(), 1u);
  // The path in the hit reflects both renames, that of the folder and that of the note.
  EXPECT_EQ(found->files[0].file_path, at("archive/sub/c.md"));
}

TEST_F(LibsqlProviderTest, RenameAndMoveRefusals) {
  write("a/one.md", "1");
  write("a/two.md", "2");
  write("a/child/deep.md", "d");
  write("b/one.md", "b1");
  // Turns a result into one text, "ok" or the error, so refusals and successes can be compared in
  // the same way.
  const auto display = [](const StorageResult<bool>& r) {
    return r ? std::string("ok") : r.error().to_display();
  };
  EXPECT_EQ(display(provider_->rename_entry(at("a/one.md"), "two.md")),
            "Already exists: " + at("a/two.md"));
  // A rename only gives a new name in the same folder. A separator would turn it into a move, and
  // ".." would point to the parent.
  EXPECT_EQ(display(provider_->rename_entry(at("a/one.md"), "x/y.md")),
            "Invalid path 'x/y.md': name holds a path separator");
  EXPECT_EQ(display(provider_->rename_entry(at("a/one.md"), "..")),
            "Invalid path '..': not a name");
  EXPECT_EQ(display(provider_->rename_entry(at("none.md"), "z.md")), "Not found: " + at("none.md"));
  // Moving "a" into its own child would cut both loose from the tree in a loop. Moving it into
  // itself, checked next, gets the same answer.
  EXPECT_EQ(display(provider_->move_entry(at("a"), at("a/child"))),
            "Invalid path '" + at("a") + "': cannot move a folder into itself");
  EXPECT_EQ(display(provider_->move_entry(at("a"), at("a"))),
            "Invalid path '" + at("a") + "': cannot move a folder into itself");
  EXPECT_EQ(display(provider_->move_entry(at("a/two.md"), at("b/one.md"))),
            "Invalid path '" + at("b/one.md") + "': not a folder");
  // Both folders hold a one.md. The move is refused instead of replacing the one in b, and the
  // error names the place that is taken.
  EXPECT_EQ(display(provider_->move_entry(at("a/one.md"), at("b"))),
            "Already exists: " + at("b/one.md"));
  // With source and target both missing, the source is the one reported.
  EXPECT_EQ(display(provider_->move_entry(at("none.md"), at("nowhere"))),
            "Not found: " + at("none.md"));
  EXPECT_EQ(display(provider_->move_entry(at("a/one.md"), at("nowhere"))),
            "Not found: " + at("nowhere"));
  EXPECT_EQ(display(provider_->move_entry(at("a"), dir_.file("elsewhere"))),
            "Invalid path '" + dir_.file("elsewhere") + "': outside the vault");

  // Nothing moved or changed name.
  EXPECT_THAT(names_of(*provider_->list_directory(at("a"))),
              UnorderedElementsAre("one.md", "two.md", "child"));
  // The contents tell the two one.md files apart: "1" in a and "b1" in b, so neither took the
  // other's place.
  EXPECT_EQ(*provider_->read_text(at("a/one.md")), "1");
  EXPECT_EQ(*provider_->read_text(at("b/one.md")), "b1");

  // Renaming to the own name, and a case-only rename, succeed.
  EXPECT_EQ(display(provider_->rename_entry(at("a/one.md"), "one.md")), "ok");
  // "One.md" and "one.md" are different names, yet the entry must not be found in its own way. The
  // same goes for the unchanged name above.
  EXPECT_EQ(display(provider_->rename_entry(at("a/one.md"), "One.md")), "ok");
}

TEST_F(LibsqlProviderTest, MovesEntriesAndKeepsTheirMetadata) {
  write("a/child/deep.md", "d");
  ASSERT_TRUE(provider_->create_dir_all(at("b")));
  // Set on a note two levels down, so the move of its folder has to carry the metadata of what
  // lies below it.
  ASSERT_TRUE(provider_->set_item_metadata(at("a/child/deep.md"), {"kept", {}, {}, {}}));

  ASSERT_TRUE(provider_->move_entry(at("a/child"), at("b")));
  EXPECT_EQ(*provider_->read_text(at("b/child/deep.md")), "d");
  EXPECT_EQ(provider_->get_item_metadata(at("b/child/deep.md"))->value().description, "kept");
  // The vault folder is a valid place to move to, here spelled with a trailing slash.
  ASSERT_TRUE(provider_->move_entry(at("b/child/deep.md"), root_ + "/"));
  EXPECT_EQ(*provider_->read_text(at("deep.md")), "d");
  // Moving out the last note leaves its folder in place, listed as empty.
  EXPECT_THAT(provider_->list_directory(at("b/child"))->files, IsEmpty());

  // A moved note is found by its text, at the path it has now.
  write("b/child/moved.md", "riverboat");
  ASSERT_TRUE(provider_->move_entry(at("b/child"), at("a")));
  auto found = provider_->search(root_, "riverboat");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->files.size(), 1u);
  EXPECT_EQ(found->files[0].file_path, at("a/child/moved.md"));
}

TEST_F(LibsqlProviderTest, DeletingAFolderRemovesRowsContentsAndMetadata) {
  write("keep.md", "k");
  // Three folder levels, so the deletion has to reach further than the direct children.
  write("top/mid/low/a.md", "a");
  write("top/b.md", "b");
  // Four metadata rows: the folder itself, a note deep inside it, one directly in it, and one
  // outside.
  for (const char* rel : {"top", "top/mid/low/a.md", "top/b.md", "keep.md"}) {
    ASSERT_TRUE(provider_->set_item_metadata(at(rel), {"d", {}, {}, {}}));
  }
  ASSERT_TRUE(provider_->delete_dir_all(at("top")));
  EXPECT_EQ(peek("SELECT group_concat(name) FROM files"), "keep.md");
  // Of contents, index rows and metadata just the one of keep.md may be left. Orphans would show
  // in these counts although no path leads to them.
  EXPECT_EQ(peek("SELECT count(*) FROM file_content"), "1");
  EXPECT_EQ(peek("SELECT count(*) FROM files_fts"), "1");
  EXPECT_EQ(peek("SELECT count(*) FROM item_metadata"), "1");

  // A new file at a deleted path starts without metadata.
  write("top/b.md", "again");
  EXPECT_EQ(*provider_->get_item_metadata(at("top/b.md")), std::nullopt);

  // The vault folder itself cannot be deleted, the same rule that refuses writes to it.
  EXPECT_EQ(provider_->delete_dir_all(root_).error().kind, ErrorKind::kInvalidPath);
  ASSERT_TRUE(provider_->remove_file(at("keep.md")));
  // A second removal is an error. Deleting a missing blob, by contrast, succeeds.
  EXPECT_EQ(provider_->remove_file(at("keep.md")).error().to_display(),
            "Not found: " + at("keep.md"));
}

TEST_F(LibsqlProviderTest, ItemMetadataKeys) {
  write("a.md", "x");
  ASSERT_TRUE(provider_->set_item_metadata(at("a.md"), {"only description", {}, {}, {}}));
  auto stored = provider_->get_item_metadata(at("a.md"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->description, "only description");
  EXPECT_EQ((*stored)->summary, std::nullopt);
  // The first write sets both times to the same value.
  EXPECT_EQ((*stored)->created_at, (*stored)->updated_at);

  // An absent field leaves the stored value alone, while an empty string is a value and is stored.
  // So the description survives and the summary becomes "".
  ASSERT_TRUE(provider_->set_item_metadata(at("a.md"), {{}, "", {}, {}}));
  stored = provider_->get_item_metadata(at("a.md"));
  EXPECT_EQ((*stored)->description, "only description");
  EXPECT_EQ((*stored)->summary, "");

  // Images named by their hash share one row by hash, with or without a row.
  ASSERT_TRUE(provider_->set_item_metadata(at("_images/2024/ABCDEF0123.png"), {"img", {}, {}, {}}));
  // Stored under a dated folder as ABCDEF0123.png and read as abcdef0123.jpg directly in _images:
  // folder, letter case and extension play no part in the key.
  EXPECT_EQ(provider_->get_item_metadata(at("_images/abcdef0123.jpg"))->value().description, "img");
  EXPECT_EQ(peek("SELECT blob_hash FROM item_metadata WHERE description = 'img'"), "abcdef0123");

  EXPECT_EQ(*provider_->get_item_metadata(at("missing.md")), std::nullopt);
  EXPECT_EQ(*provider_->get_item_metadata(root_), std::nullopt);
  // "photo" is not a hash, so this name is looked up as an ordinary entry, and there is none to
  // attach the metadata to.
  EXPECT_EQ(
      provider_->set_item_metadata(at("_images/photo.png"), {"x", {}, {}, {}}).error().to_display(),
      "Not found: " + at("_images/photo.png"));
}

TEST_F(LibsqlProviderTest, SearchTreatsEveryWordAsText) {
  write("plan.md", "see plan.md for the v1.2 release");
  write("quotes.md", "it's done, C# and OR gates");
  write("Project Plan.md", "x");
  write("notes/alpha.md", "notes inside");
  ASSERT_TRUE(provider_->create_dir_all(at("Meetings")));

  // Punctuation and the words OR and NOT mean something in the index's query language and must be
  // taken as plain text here. Words match by their beginning: "NOT" finds the folder notes and the
  // note inside it, "meet" finds Meetings. A query without any word is a success with no hits, not
  // a syntax error.
  const struct {
    const char* query;
    std::vector<std::string> names;
  } cases[] = {
      {"plan.md", {"Project Plan.md", "plan.md"}},
      {"v1.2", {"plan.md"}},
      {"it's", {"quotes.md"}},
      {"C#", {"quotes.md"}},
      {"OR", {"quotes.md"}},
      {"NOT", {"alpha.md", "notes"}},
      {"meet", {"Meetings"}},
      {"(gates)", {"quotes.md"}},
      {"*** --", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto found = provider_->search(root_, c.query);
    ASSERT_TRUE(found) << found.error().to_display();
    std::vector<std::string> names = names_of(*found);
    // Only the set of names matters here. The sort is by byte, which puts "Project Plan.md" before
    // "plan.md".
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names);
  }

  auto ranked = provider_->search(root_, "project plan");
  ASSERT_TRUE(ranked);
  ASSERT_FALSE(ranked->files.empty());
  // Both words are in its name, so it must come ahead of any other hit.
  EXPECT_EQ(ranked->files[0].file_name, "Project Plan.md");
  EXPECT_EQ(ranked->files[0].file_path, at("Project Plan.md"));

  auto by_path = provider_->search(root_, "notes");
  ASSERT_TRUE(by_path);
  // The folder whose name is the word ranks above the note that has it in its path and text.
  EXPECT_THAT(names_of(*by_path), ElementsAre("notes", "alpha.md"));
  EXPECT_TRUE(by_path->files[0].is_dir);
}

TEST_F(LibsqlProviderTest, SearchSeesFoldersRenamedSinceTheLastSearch) {
  write("trips/2024/plan.md", "riverboat");
  write("other.md", "riverboat");
  // Keeps the order of the hits, which the last check needs. A failed search gives an empty list
  // and so fails the comparison.
  const auto paths = [&] {
    auto found = provider_->search(root_, "riverboat");
    std::vector<std::string> out;
    if (found) {
      for (const auto& e : found->files) out.push_back(e.file_path);
    }
    return out;
  };
  EXPECT_THAT(paths(), UnorderedElementsAre(at("trips/2024/plan.md"), at("other.md")));
  ASSERT_TRUE(provider_->rename_entry(at("trips"), "journeys"));
  // Only the top folder's row was renamed, two levels above the note. The hit must be given under
  // the new path all the same.
  EXPECT_THAT(paths(), UnorderedElementsAre(at("journeys/2024/plan.md"), at("other.md")));
  // Renamed by another connection to the file: the folder now matches by its name,
  // and the note ranks above the other by the word in its path.
  auto other = open_libsql_database(db_path_, std::nullopt)->connect();
  ASSERT_TRUE(other);
  // The provider is not told of this change, so paths it had kept from the search before would now
  // be wrong.
  ASSERT_TRUE(other->exec("UPDATE files SET name = 'riverboat trips' WHERE name = 'journeys'"));
  EXPECT_THAT(paths(), ElementsAre(at("riverboat trips"), at("riverboat trips/2024/plan.md"),
                                   at("other.md")));
}

TEST_F(LibsqlProviderTest, SearchLooksOnlyBelowTheFolderItIsGiven) {
  write("notes/alpha.md", "riverboat");
  write("notes/deep/beta.md", "riverboat");
  // "notes-old" begins with the same letters as "notes" but is no part of it, so the folder has to
  // be matched by whole names.
  write("notes-old/gamma.md", "riverboat");
  write("top.md", "riverboat");
  // Better hits elsewhere must not crowd out the folder's own.
  for (int i = 0; i < 40; ++i) write("riverboat/r" + std::to_string(i) + ".md", "riverboat");
  const auto names = [&](const std::string& folder) {
    auto found = provider_->search(folder, "riverboat");
    EXPECT_TRUE(found) << found.error().to_display();
    std::vector<std::string> out = found ? names_of(*found) : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names(at("notes")), (std::vector<std::string>{"alpha.md", "beta.md"}));
  EXPECT_EQ(names(at("notes/deep")), std::vector<std::string>{"beta.md"});
  // A folder that does not exist inside the vault gives no hits. One outside the vault, checked
  // last, is an error.
  EXPECT_EQ(names(at("nothing-here")), std::vector<std::string>{});
  // 45 entries match here: 44 notes and the folder riverboat. The answer is cut to kMaxSearchHits.
  EXPECT_EQ(names(root_).size(), kMaxSearchHits);
  EXPECT_EQ(provider_->search("/elsewhere", "riverboat").error().kind, ErrorKind::kInvalidPath);
}

TEST_F(LibsqlProviderTest, SearchAnswersTheBestThirty) {
  for (int i = 0; i < 40; ++i) write("bulk/n" + std::to_string(i) + ".md", "common word");
  // Written last and with the word only in its name. It must lead the 40 notes that have it in
  // their text, so the cut may not happen before the ranking.
  write("common.md", "x");
  auto found = provider_->search(root_, "common");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->files.size(), kMaxSearchHits);
  EXPECT_EQ(found->files[0].file_name, "common.md");
}

// The order a search must give, worked out the long way on a second
// connection: every match in the index's rank order, scored one by one from
// its rebuilt path, sorted stably by score and cut to thirty.
std::vector<std::string> ranked_the_long_way(const Connection& conn, const std::string& query) {
  std::vector<std::string> terms;
  std::string expression;
  std::istringstream words(query);
  for (std::string word; words >> word;) {
    // Each word becomes a quoted prefix and the space between two means both must match: alpha
    // beta gives "alpha"* "beta"*. A word with a quote mark in it would break the expression; the
    // queries used here have none.
    expression += (expression.empty() ? "\"" : " \"") + word + "\"*";
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Scoring compares against lowered paths, so the terms are lowered too, byte by byte. The
    // match expression above keeps the word as typed.
    terms.push_back(word);
  }
  auto matches = conn.prepare("SELECT rowid FROM files_fts WHERE files_fts MATCH ?1 ORDER BY rank");
  // Climbs from the row to the top folder and counts the steps. Sorting by depth, deepest first,
  // puts the top folder in front: x.md in misc gives "/misc/x.md".
  auto path_of = conn.prepare(
      "WITH RECURSIVE up(id, name, parent_id, depth) AS ("
      " SELECT id, name, parent_id, 0 FROM files WHERE id = ?1 UNION ALL"
      " SELECT f.id, f.name, f.parent_id, u.depth + 1 FROM files f JOIN up u ON f.id = u.parent_id)"
      " SELECT '/' || group_concat(name, '/') FROM (SELECT name FROM up ORDER BY depth DESC)");
  EXPECT_TRUE(matches && path_of);
  if (!matches || !path_of) return {};
  matches->bind_text(1, expression);
  std::vector<SearchHit> hits;
  // A failing step ends the loop just as the last row does; the list is then short and the
  // comparison in the test shows it.
  while (matches->step().value_or(false)) {
    // A statement has to be reset before it can be bound and run again for the next row.
    path_of->reset();
    path_of->bind_int64(1, matches->column_int64(0));
    EXPECT_TRUE(path_of->step().value_or(false));
    SearchHit hit;
    hit.entry.file_path = path_of->column_text(0);
    std::string lower = hit.entry.file_path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The name is what follows the last slash: "/misc/x.md" gives "x.md". Scoring uses the
    // library's own score_search_hit, so this function checks which hits are found and in what
    // order, not the scoring formula.
    hit.score = score_search_hit(terms, lower.substr(lower.rfind('/') + 1), lower, "");
    // Hits are added in the order of the index's rank. The stable sort then keeps that order among
    // equal scores.
    hits.push_back(std::move(hit));
  }
  std::vector<std::string> paths;
  for (const FileEntry& e : rank_search_hits(std::move(hits)).files) paths.push_back(e.file_path);
  return paths;
}

TEST_F(LibsqlProviderTest, SearchRanksByScoreThenByTheIndexRank) {
  // Names, folders and texts that give every score from 0 to 75, with texts
  // of different lengths and counts so that the index's rank tells the many
  // equal scores apart.
  const char* folders[] = {"alpha", "Beta Notes", "misc", "Ärger", "alpha/deep plan"};
  const char* names[] = {"alpha.md",         "Alpha Beta.md", "plan.md", "notes.txt",
                         "beta.alpha.md",    "ärger.md",      "Plan",    "x.md",
                         "alphabet soup.md", "betamax.md"};
  // Runs on across both loops, from 0 to 49, so each note gets a text of its own.
  int n = 0;
  for (const char* folder : folders) {
    for (const char* name : names) {
      std::string text;
      // One to seven rounds of the search words and none to ten of filler. 7 and 11 share no
      // factor, so no pair of counts repeats within 50 notes. Note 9, for instance, gets 3 rounds
      // of words and 9 of filler.
      for (int i = 0; i <= n % 7; ++i) text += "alpha beta plan ";
      for (int i = 0; i < n % 11; ++i) text += "filler words ";
      write(std::string(folder) + "/" + name, text + std::to_string(n));
      ++n;
    }
  }
  // A folder has no text, so it can only match by its name.
  ASSERT_TRUE(provider_->create_dir_all(at("Alpha Beta")));

  auto conn = open_libsql_database(db_path_, std::nullopt)->connect();
  ASSERT_TRUE(conn);
  for (const char* query : {"alpha", "alpha beta", "BETA", "plan", "pla al", "ärger", "notes",
                            "deep", "filler", "x/md"}) {
    SCOPED_TRACE(query);
    const std::vector<std::string> expected = ranked_the_long_way(*conn, query);
    // Two empty lists would be equal and prove nothing.
    ASSERT_FALSE(expected.empty());
    auto found = provider_->search(root_, query);
    ASSERT_TRUE(found) << found.error().to_display();
    std::vector<std::string> paths;
    // The long way builds paths from the top of the vault, so the vault folder is cut off here,
    // leaving the leading slash.
    for (const FileEntry& e : found->files) paths.push_back(e.file_path.substr(root_.size()));
    EXPECT_EQ(paths, expected);
  }
}

TEST_F(LibsqlProviderTest, PromotedBlobBecomesAnEntryWithoutBytes) {
  const std::vector<uint8_t> png = {1, 2, 3, 4};
  // Stored with capitals and read back in lower case: the letter case of a hash does not matter.
  ASSERT_TRUE(provider_->write_blob("ABCDEF0123", png, "image/png"));
  auto blob = provider_->read_blob("abcdef0123");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->bytes, png);

  ASSERT_TRUE(provider_->promote_blob(at("_images/abcdef0123.png"), "image/png", 4));
  // Promoting to a path that already has an entry updates its type and size in place, as the row
  // image/webp:5 below shows; no second entry appears.
  ASSERT_TRUE(provider_->promote_blob(at("_images/abcdef0123.png"), "image/webp", 5));
  EXPECT_EQ(peek("SELECT group_concat(name || ':' || coalesce(mime_type, '-') || ':' || size, ' ')"
                 " FROM files"),
            "_images:-:0 abcdef0123.png:image/webp:5");
  // The entry does get a content row, but an empty one. Reading the file therefore succeeds with
  // no bytes although its size says 5.
  EXPECT_EQ(peek("SELECT count(*) FROM file_content"), "1");
  EXPECT_THAT(*provider_->read_bytes(at("_images/abcdef0123.png")), IsEmpty());
  // The entry is listed as a file of the blob's size; its bytes stay in the store.
  auto images = provider_->list_directory(at("_images"));
  ASSERT_TRUE(images);
  ASSERT_EQ(images->files.size(), 1u);
  EXPECT_TRUE(images->files[0].is_file);
  EXPECT_EQ(images->files[0].size, 5u);
  EXPECT_EQ(provider_->read_blob("abcdef0123")->bytes, png);

  // An entry that has content keeps it.
  write("pic.png", "kept");
  // Guards a file that was written in the ordinary way: promotion at its path must not empty it.
  ASSERT_TRUE(provider_->promote_blob(at("pic.png"), "image/png", 9));
  EXPECT_EQ(*provider_->read_text(at("pic.png")), "kept");
  EXPECT_EQ(provider_->promote_blob(root_, "image/png", 1).error().to_display(),
            "Invalid path '" + root_ + "': no filename");

  ASSERT_TRUE(provider_->delete_blob("abcdef0123"));
  EXPECT_EQ(provider_->read_blob("abcdef0123").error().kind, ErrorKind::kNotFound);
  // The blob is already gone, and deleting it again still succeeds.
  EXPECT_TRUE(provider_->delete_blob("abcdef0123"));
}

// A text past the limit goes in from pieces and comes out in pieces, byte for byte;
// it is refused as too large to read whole, and a search finds it by its name only,
// whatever the index held for the file before. A source that gives another number of
// bytes than it said leaves nothing.
TEST_F(LibsqlProviderTest, TextPastTheLimitIsStoredAndReadInPieces) {
  // Just over the limit, so the text is refused as a whole but the test stays as small as it can.
  const uint64_t size = kTextLimitBytes + 3;
  // Byte i of the text; words the index would take, in every piece.
  const auto byte_at = [](uint64_t i) {
    // 25 bytes long, while a piece has 1048576 = 41943 * 25 + 1. Each full piece therefore starts
    // one letter further on in the line, and pieces that are swapped or repeated do not go
    // unnoticed.
    static constexpr std::string_view kLine = "the quokka keeps a diary\n";
    return static_cast<uint8_t>(kLine[i % kLine.size()]);
  };
  // The returned source is called after this function has ended, so bytes is captured by value.
  // What it takes by reference belongs to the test and outlives it.
  const auto source_of = [&](uint64_t bytes) -> LibsqlProvider::PieceSource {
    return [&, bytes](const LibsqlProvider::PieceSink& sink) -> StorageResult<void> {
      std::vector<uint8_t> piece;
      for (uint64_t at = 0; at < bytes; at += piece.size()) {
        // The last piece is only as long as what is left, and the loop moves on by the size
        // actually used.
        piece.resize(std::min<uint64_t>(1 << 20, bytes - at));
        for (size_t i = 0; i < piece.size(); ++i) piece[i] = byte_at(at + i);
        // The sink can stop the source by answering false. The source still reports success, so it
        // is up to the writer to notice a wrong number of bytes.
        if (!sink(piece)) break;
      }
      return {};
    };
  };
  // Written over a note the index holds the words of.
  write("big.md", "the quokka keeps a diary");
  // The control: a small note with the same word, which must still be found when big.md is not.
  write("plan.md", "the quokka plans");
  auto done = provider_->write_streamed_entry(at("big.md"), size, true, source_of(size));
  ASSERT_TRUE(done) << done.error().to_display();
  EXPECT_EQ(provider_->read_text(at("big.md")).error().kind, ErrorKind::kTooLarge);
  uint64_t read = 0;
  bool same = true;
  auto chunks = provider_->read_chunks(at("big.md"), 1 << 20, [&](std::span<const uint8_t> piece) {
    // Pieces are compared at their position in the whole text, whatever their size. Once a byte
    // differs the flag stays false.
    for (size_t i = 0; i < piece.size() && same; ++i) same = piece[i] == byte_at(read + i);
    read += piece.size();
    return true;
  });
  ASSERT_TRUE(chunks) << chunks.error().to_display();
  // Needed next to the flag, which would also hold for a text that was cut short.
  EXPECT_EQ(read, size);
  EXPECT_TRUE(same);
  // The expected text ends in a colon with nothing after it: the indexed body is empty and the
  // words of the old note are gone.
  EXPECT_EQ(peek("SELECT f.mime_type || ':' || f.size || ':' || x.body FROM files f"
                 " JOIN files_fts x ON x.rowid = f.id WHERE f.name = 'big.md'"),
            "text/plain:" + std::to_string(size) + ":");
  const auto found = [&](std::string_view query) {
    auto hits = provider_->search(root_, query);
    EXPECT_TRUE(hits) << hits.error().to_display();
    std::vector<std::string> names = hits ? names_of(*hits) : std::vector<std::string>{};
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_THAT(found("quokka"), ElementsAre("plan.md"));
  EXPECT_THAT(found("big"), ElementsAre("big.md"));
  // An index that holds such a text's words (one made before) still finds it by name only.
  EXPECT_EQ(peek("UPDATE files_fts SET body = 'quokka' WHERE name = 'big.md'"), "no row");
  EXPECT_THAT(found("quokka"), ElementsAre("plan.md"));
  EXPECT_THAT(found("big.md"), ElementsAre("big.md"));

  // The entry is announced with 10 bytes. 9 are one too few, which reads as "shrank", and 11 one
  // too many, "grew".
  for (const uint64_t given : {9, 11}) {
    SCOPED_TRACE(given);
    auto failed = provider_->write_streamed_entry(at("other.md"), 10, true, source_of(given));
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().to_display(), HasSubstr(given < 10 ? "shrank" : "grew"));
    // value_or(true) makes a failed lookup fail this check as well, instead of passing for an
    // absent file.
    EXPECT_EQ(provider_->is_file(at("other.md")).value_or(true), false);
  }
}

TEST_F(LibsqlProviderTest, CheckpointEmptiesTheLog) {
  write("a.md", "x");
  // Shows that the log held something; otherwise the check for zero after the checkpoint would
  // mean nothing.
  ASSERT_GT(std::filesystem::file_size(db_path_ + "-wal"), 0u);
  provider_->checkpoint_wal();
  // The log file stays in place and is cut to length zero, so its size can still be asked for.
  EXPECT_EQ(std::filesystem::file_size(db_path_ + "-wal"), 0u);
  write("b.md", "y");
  provider_->flush();
  EXPECT_EQ(std::filesystem::file_size(db_path_ + "-wal"), 0u);
}

// A build and the same writes made one call at a time leave the same rows, contents
// and search index, and refuse the same entries with the same texts.
TEST_F(LibsqlProviderTest, BuildWritesWhatSingleWritesWould) {
  // Run in order, as later entries depend on earlier ones: files are rewritten, once from bytes to
  // text, a write goes onto a folder, others go below a file or into the vault's own folder. The
  // refusals sit in the middle so that last.md shows the work goes on after them.
  const struct {
    bool folder;
    std::string rel;
    std::string content;
    bool is_text;
  } ops[] = {
      {true, "", "", false},  // the root: nothing to make
      {true, "notes", "", false},
      {false, "notes/a.md", "alpha words", true},
      {false, "deep/er/b.md", "beta words", true},
      {true, "deep/er", "", false},
      {false, "Photo.PNG", "\x89PNG", false},
      {false, "notes/a.md", "alpha rewritten", true},
      {false, "Photo.PNG", "gamma text", true},
      {false, "notes", "onto a folder", true},
      {false, "notes/a.md/c.md", "below a file", true},
      {true, "notes/a.md/d", "", false},
      {true, ".quillory/x", "", false},
      {false, ".quillory/x.md", "hidden", true},
      {false, "last.md", "omega", true},
  };
  // Takes the provider or a builder: both offer create_dir_all and write_file_entry. The list of
  // outcomes lets refusals be compared text by text.
  const auto apply = [&](auto& writer) {
    std::vector<std::string> outcomes;
    const auto outcome = [](const auto& r) {
      return r ? std::string("ok") : r.error().to_display();
    };
    for (const auto& op : ops) {
      // at("") would end in a slash, so the vault folder is passed in its plain form.
      const std::string path = op.rel.empty() ? root_ : at(op.rel);
      const auto bytes =
          std::span(reinterpret_cast<const uint8_t*>(op.content.data()), op.content.size());
      outcomes.push_back(op.folder ? outcome(writer.create_dir_all(path))
                                   : outcome(writer.write_file_entry(path, bytes, op.is_text)));
    }
    return outcomes;
  };
  const auto dump = [](const std::string& db) {
    auto conn = open_libsql_database(db, std::nullopt)->connect();
    if (!conn) return "error: " + conn.error();
    // Row ids may differ; what each path holds may not.
    return query_text(
        *conn,
        "WITH RECURSIVE p(id, path) AS (SELECT id, name FROM files WHERE parent_id IS NULL"
        " UNION ALL SELECT f.id, p.path || '/' || f.name FROM files f JOIN p ON f.parent_id = p.id)"
        " SELECT group_concat(r, ' | ') FROM (SELECT p.path || ':' || f.kind || ':' ||"
        " coalesce(f.mime_type, '-') || ':' || f.size || ':' || coalesce(CAST(c.data AS TEXT), '-')"
        " || ':' || x.name || ':' || x.body || ':' ||"
        " (f.id IN (SELECT rowid FROM files_fts WHERE files_fts MATCH 'words')) AS r"
        " FROM p JOIN files f ON f.id = p.id LEFT JOIN file_content c ON c.file_id = f.id"
        " LEFT JOIN files_fts x ON x.rowid = f.id ORDER BY p.path)");
  };
  // The index's own settings, which a build changes while it runs.
  const auto index_config = [](const std::string& db) {
    auto conn = open_libsql_database(db, std::nullopt)->connect();
    if (!conn) return "error: " + conn.error();
    return query_text(*conn, "SELECT group_concat(k || '=' || v, ',') FROM files_fts_config");
  };
  const std::vector<std::string> single = apply(*provider_);
  // The two checks make sure the list really contains refusals of both kinds; comparing only
  // successes would say little.
  EXPECT_THAT(single, ::testing::Contains(HasSubstr("is a folder")));
  EXPECT_THAT(single, ::testing::Contains(HasSubstr("is a file")));
  provider_->checkpoint_wal();
  const std::string expected = dump(db_path_);
  // Keeps an error text or an empty dump from being taken as the expected state.
  EXPECT_THAT(expected, HasSubstr("alpha rewritten"));

  // Batches of one and two files rewrite and refuse below files already stored,
  // the large one files still held back.
  for (size_t batch : {1, 2, 4096}) {
    SCOPED_TRACE(batch);
    // A database of its own for each batch size, but opened for the same vault folder, so paths
    // and error texts can be compared as they are.
    const std::string built_path = root_ + "/.quillory/built-" + std::to_string(batch) + ".db";
    auto built = open_libsql_provider(fs_, built_path, std::nullopt, root_);
    ASSERT_TRUE(built) << built.error().to_display();
    std::vector<std::string> bulk;
    // The outcomes are gathered while the build runs. Refused entries must not make the build
    // itself fail.
    auto done = (*built)->build([&](LibsqlProvider::Builder& b) { bulk = apply(b); }, batch);
    ASSERT_TRUE(done) << done.error().to_display();
    EXPECT_EQ(bulk, single);
    EXPECT_EQ(dump(built_path), expected);
    // Whatever the build changed in the index's settings has to be put back before it returns.
    EXPECT_EQ(index_config(built_path), index_config(db_path_));
    EXPECT_EQ(names_of(*(*built)->search(root_, "omega")), std::vector<std::string>{"last.md"});

    // The file is back in write-ahead logging and takes ordinary writes.
    auto conn = open_libsql_database(built_path, std::nullopt)->connect();
    ASSERT_TRUE(conn);
    // This insert stores nothing: it is the full-text index's command to check itself, and it
    // fails if the index is damaged.
    EXPECT_TRUE(conn->exec("INSERT INTO files_fts(files_fts) VALUES('integrity-check')"));
    EXPECT_EQ(query_text(*conn, "PRAGMA journal_mode"), "wal");
    EXPECT_TRUE((*built)->write_text(at("after.md"), "later"));
    EXPECT_EQ(*(*built)->read_text(at("after.md")), "later");
    (*built)->checkpoint_wal();
    EXPECT_EQ(std::filesystem::file_size(built_path + "-wal"), 0u);
  }
}

TEST_F(LibsqlProviderTest, ConcurrentWritersAllLand) {
  std::vector<std::thread> threads;
  // The folder "shared" does not exist yet, so the four threads race to create it.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string rel = "shared/t" + std::to_string(t) + "-" + std::to_string(i) + ".md";
        EXPECT_TRUE(provider_->write_text(at(rel), "x"));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads with 10 notes each. The count after it shows that the race left a single folder row.
  EXPECT_EQ(provider_->list_directory(at("shared"))->files.size(), 40u);
  EXPECT_EQ(peek("SELECT count(*) FROM files WHERE kind = 'dir'"), "1");
}

// An archive import is one transaction: until it ends nothing of it is in the
// file, a rollback takes all of it, and another thread's write made meanwhile
// waits for the end instead of joining (and sharing the rollback).
TEST_F(LibsqlProviderTest, BulkImportIsOneTransactionThatOtherWritersWaitFor) {
  auto written = provider_->begin_bulk_import(at("In"));
  ASSERT_TRUE(written) << written.error().to_display();
  // The import writes straight to its destination here, so the folder handed back is the one asked
  // for.
  EXPECT_EQ(*written, at("In"));
  // Made on the thread that began the import, so it belongs to the transaction.
  write("In/a.md", "alpha");
  // A refused entry ends neither the import nor what it wrote before.
  EXPECT_FALSE(provider_->write_text(at("In/a.md/under.md"), "x"));
  write("In/sub/b.md", "beta");
  // The importing thread reads its own writes before they are committed, while peek, on another
  // connection, still counts none.
  EXPECT_EQ(*provider_->read_text(at("In/sub/b.md")), "beta");
  EXPECT_EQ(peek("SELECT count(*) FROM files"), "0");

  // Written by one thread and read by the other, hence atomic.
  std::atomic<bool> landed = false;
  std::thread other([&] {
    EXPECT_TRUE(provider_->write_text(at("other.md"), "o"));
    landed = true;
  });
  // Gives the other writer the time to reach the connection (it must wait there).
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The import still holds the connection. A thread that starts late cannot make this check fail,
  // since its write has not landed then either.
  EXPECT_FALSE(landed);
  ASSERT_TRUE(provider_->abort_bulk_import(*written));
  // The waiting write goes through only after the rollback, so the rows may be checked only once
  // the thread has ended.
  other.join();
  // The import's rows are gone and the other thread's note is there: it was not part of what was
  // rolled back.
  EXPECT_EQ(names_of(*provider_->list_directory(root_)), std::vector<std::string>{"other.md"});
  EXPECT_EQ(peek("SELECT count(*) FROM files"), "1");

  written = provider_->begin_bulk_import(at("In"));
  ASSERT_TRUE(written);
  write("In/a.md", "alpha");
  ASSERT_TRUE(provider_->finish_bulk_import());
  // other.md from before, the folder In and In/a.md. After the end of the import the second
  // connection sees them too.
  EXPECT_EQ(peek("SELECT count(*) FROM files"), "3");
  EXPECT_EQ(*provider_->read_text(at("In/a.md")), "alpha");
  // Ended means ended: the next write is a transaction of its own again.
  write("later.md", "l");
  EXPECT_EQ(peek("SELECT count(*) FROM files WHERE name = 'later.md'"), "1");
  // Finishing when no import is running is not an error.
  EXPECT_TRUE(provider_->finish_bulk_import());
}

}  // namespace
}  // namespace quillory::storage

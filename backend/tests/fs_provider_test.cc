/*
 * Runs the file-backed storage provider against a real vault folder in a temporary directory and
 * checks both its answers and what is left on disk. The fixture opens a fresh provider over the
 * plain file system. Tests that need to count, fail, interrupt or crash file operations wrap that
 * file system in a FaultyFs and reopen the provider through it. Files are often made or changed
 * behind the provider's back with put and std::filesystem, and results are read back the same way,
 * so a wrong answer cannot hide a wrong effect. The search tests extend the same fixture with a
 * helper that turns hits into vault-relative paths.
 */
#include "storage/fs_provider.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "db_test_support.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "storage/fs_path.h"
#include "test_files.h"

namespace quillory::storage {
namespace {

namespace stdfs = std::filesystem;
using test::put;
using test::slurp;

// Members are destroyed in reverse order of declaration, so provider_ goes before the diagnostics
// stream, the file system and the temporary folder it was opened with. Keep it declared last.
class FsProviderTest : public ::testing::Test {
 protected:
  // The vault is a subfolder of the temporary directory, not the directory itself. That leaves
  // room beside it for files that lie outside the vault but inside the test's own space.
  void SetUp() override {
    root_ = dir_.file("vault");
    stdfs::create_directories(root_);
    open();
  }

  // Reopens the vault on root_ as it stands now, through fs or, when that is null, through posix_.
  // The old provider is released first, so this fixture does not keep two open on the same vault.
  void open(platform::Fs* fs = nullptr) {
    provider_.reset();
    provider_ = open_fs_provider(root_, fs ? *fs : posix_, diagnostics_);
  }

  // Joins by plain text and normalizes nothing, so a test can pass doubled slashes, dots or links
  // to the provider exactly as spelled.
  std::string at(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // Sorted by bytes, so that expected lists do not depend on the order the folder is read in;
  // upper case therefore comes before lower case, as in "_Images", "note.md", "sub".
  std::vector<std::string> names(const DirListing& l) const {
    std::vector<std::string> out;
    for (const FileEntry& e : l.files) out.push_back(e.file_name);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The pointer leads into the listing passed in, so that listing must outlive it. An absent name
  // gives nullptr, which is why tests compare the full list of names before they look at single
  // entries.
  const FileEntry* find(const DirListing& l, std::string_view name) const {
    for (const FileEntry& e : l.files) {
      if (e.file_name == name) return &e;
    }
    return nullptr;
  }

  // Stores a fresh record holding just the description. The assertion ends only this helper on
  // failure; the calling test runs on.
  void set_description(std::string_view rel, std::string text) {
    FileItemMetadata m;
    m.description = std::move(text);
    ASSERT_TRUE(provider_->set_item_metadata(at(rel), m));
  }

  // A failed lookup and a path without a record both come back as nullopt. The outer check is for
  // the error, the inner one for the absent record.
  std::optional<std::string> description(std::string_view rel) {
    auto got = provider_->get_item_metadata(at(rel));
    if (!got || !*got) return std::nullopt;
    return (*got)->description;
  }

  testing::TempDir dir_;
  std::string root_;
  platform::PosixFs posix_;
  // Collects what the provider reports while opening; the first test expects it to stay empty.
  std::ostringstream diagnostics_;
  std::shared_ptr<FsProvider> provider_;
};

TEST_F(FsProviderTest, OpensWithPersistentMetadataAndReportsItself) {
  // The metadata file is opened by its first use, not by opening the vault.
  EXPECT_FALSE(stdfs::exists(at(".quillory/metadata.db")));
  // No file a.md exists here. The lookup still succeeds with no record to return, and that is
  // enough to create the database.
  EXPECT_TRUE(provider_->get_item_metadata(at("a.md")));
  EXPECT_TRUE(stdfs::exists(at(".quillory/metadata.db")));
  EXPECT_EQ(diagnostics_.str(), "");
  const StorageInfo info = provider_->backend_info();
  EXPECT_EQ(info.name, "filesystem");
  EXPECT_EQ(info.location, root_);
  EXPECT_FALSE(info.supports_encryption || info.supports_sync || info.supports_search_index);

  // The location is the root exactly as given, trailing "/" included.
  root_ += "/";
  // The provider got its root when it was opened, so a changed root_ takes effect only after
  // reopening.
  open();
  EXPECT_EQ(provider_->backend_info().location, root_);
}

// Just the exact name "_images" directly under the root is hidden. The same name in a subfolder
// and the differently cased "_Images" are ordinary folders. The test needs a case-sensitive file
// system, or the two would be one folder.
TEST_F(FsProviderTest, RootListingHidesExactlyImagesAndTheOwnFolder) {
  put(at("_images/a.png"), "png");
  put(at("_Images/b.png"), "png");
  put(at("sub/_images/c.png"), "png");
  put(at("note.md"), "# Note");
  put(at(".quillory/settings.json"), "{}");

  // Four spellings of the same folder. The hiding must depend on the folder a path resolves to,
  // not on its text, or "/sub/.." would bring the hidden folders back.
  for (const std::string& given : {root_, root_ + "/", root_ + "//", root_ + "/sub/.."}) {
    SCOPED_TRACE(given);
    auto listing = provider_->list_directory(given);
    ASSERT_TRUE(listing) << listing.error().to_display();
    EXPECT_EQ(names(*listing), (std::vector<std::string>{"_Images", "note.md", "sub"}));
  }
  auto sub = provider_->list_directory(at("sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(names(*sub), std::vector<std::string>{"_images"});
}

// The two listing calls differ in cost: list_entries takes what it reports without opening files,
// while list_directory also reads the text of each note.
TEST_F(FsProviderTest, EntriesListWithoutOpeningAFile) {
  put(at("dir/a.md"), "alpha");
  put(at("dir/b.md"), "beta");
  stdfs::create_directory(at("dir/folder"));
  platform::FaultyFs counting(posix_);
  open(&counting);

  // Clears what opening the vault has counted, so the numbers below belong to the listings.
  counting.reset();
  auto entries = provider_->list_entries(at("dir"));
  ASSERT_TRUE(entries) << entries.error().to_display();
  EXPECT_EQ(counting.calls(platform::FsOp::kOpenRead), 0);
  EXPECT_EQ(names(*entries), (std::vector<std::string>{"a.md", "b.md", "folder"}));
  EXPECT_EQ(find(*entries, "a.md")->file_text, "");
  // The size is right although the text was left empty: "alpha" is 5 bytes. An empty file_text
  // here means not read, not an empty file.
  EXPECT_EQ(find(*entries, "a.md")->size, 5u);

  auto listing = provider_->list_directory(at("dir"));
  ASSERT_TRUE(listing);
  EXPECT_EQ(find(*listing, "a.md")->file_text, "alpha");
  // One open for a.md and one for b.md. The earlier count was 0, so both come from list_directory,
  // and the folder costs none.
  EXPECT_EQ(counting.calls(platform::FsOp::kOpenRead), 2);
}

TEST_F(FsProviderTest, ListingDescribesEntries) {
  put(at("dir/a.md"), "alpha");
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the file is listed but its text stays empty.
  put(at("dir/bad.md"), "\xff\xfe not text");
  // One byte over the limit, the smallest file whose text is left out. Its true size must still be
  // reported.
  put(at("dir/big.md"), std::string(kMaxListedTextBytes + 1, 'x'));
  stdfs::create_directory(at("dir/folder"));
  ASSERT_EQ(::mkfifo(at("dir/pipe").c_str(), 0600), 0);
  stdfs::create_symlink(at("dir/none"), at("dir/dangling"));
  stdfs::create_symlink(at("dir/a.md"), at("dir/inner-link"));
  // Lies beside the vault, so a link to it resolves to an existing file that is nevertheless out
  // of bounds.
  put(dir_.file("outside.md"), "secret");
  stdfs::create_symlink(dir_.file("outside.md"), at("dir/outer-link"));
  stdfs::create_directory_symlink(at("dir"), at("dir/folder-link"));
  // Without any write bit the entry must come out as readonly; the folder made above keeps its
  // bits and must not.
  ASSERT_EQ(::chmod(at("dir/a.md").c_str(), 0444), 0);

  auto listing = provider_->list_directory(at("dir"));
  ASSERT_TRUE(listing) << listing.error().to_display();
  // Ten entries were made and seven are listed as names here or checked as such: the dangling and
  // the outward link drop out, while a link to a file, a link to a folder and the pipe stay.
  EXPECT_EQ(names(*listing), (std::vector<std::string>{"a.md", "bad.md", "big.md", "folder",
                                                       "folder-link", "inner-link", "pipe"}));
  const FileEntry* a = find(*listing, "a.md");
  EXPECT_EQ(a->file_path, at("dir/a.md"));
  EXPECT_EQ(a->file_text, "alpha");
  EXPECT_EQ(a->size, 5u);
  EXPECT_TRUE(a->is_file && !a->is_dir && a->readonly);
  EXPECT_GT(a->last_modified.secs, 0);
  EXPECT_GT(a->created.secs, 0);

  EXPECT_EQ(find(*listing, "bad.md")->file_text, "");
  EXPECT_TRUE(find(*listing, "bad.md")->is_file);
  EXPECT_EQ(find(*listing, "big.md")->file_text, "");
  EXPECT_EQ(find(*listing, "big.md")->size, kMaxListedTextBytes + 1);
  const FileEntry* folder = find(*listing, "folder");
  EXPECT_TRUE(folder->is_dir && !folder->is_file && !folder->readonly);
  // A FIFO is neither opened nor shown as a file.
  EXPECT_FALSE(find(*listing, "pipe")->is_file);
  // A link to a file inside the vault reports its target; a link to a folder is
  // shown as the link, so a walk over listings cannot loop; one leading out is left
  // out like a dangling one.
  EXPECT_EQ(find(*listing, "inner-link")->file_text, "alpha");
  const FileEntry* folder_link = find(*listing, "folder-link");
  // A link to a folder claims to be neither kind. A caller that descends wherever is_dir is set
  // therefore stops here, although this link points back at its own parent.
  EXPECT_FALSE(folder_link->is_file || folder_link->is_dir);

  auto missing = provider_->list_directory(at("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_display(), "IO error: No such file or directory (os error 2)");
}

// Every path in the table must be refused by reading, writing, listing, searching and probing
// alike, with the path quoted in the error exactly as the caller gave it.
TEST_F(FsProviderTest, PathsOutsideTheVaultAreRefused) {
  put(dir_.file("vault2/x.md"), "other vault");
  put(dir_.file("outside.md"), "secret");
  stdfs::create_symlink(dir_.file("outside.md"), at("link.md"));
  // Points at the parent of the vault, so "up/outside.md" looks like an inner path and leaves only
  // when the link is resolved.
  stdfs::create_directory_symlink(dir_.path(), at("up"));

  const std::string cases[] = {
      "/etc/passwd",
      root_ + "/../outside.md",
      root_ + "/sub/../../outside.md",
      dir_.file("vault2/x.md"),  // shares the root's text, not its folder
      at("link.md"),             // a link that leads out
      at("up/outside.md"),       // a linked folder that leads out
      at("up/vault2/../outside.md"),
  };
  for (const std::string& p : cases) {
    SCOPED_TRACE(p);
    auto read = provider_->read_text(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, ErrorKind::kInvalidPath);
    EXPECT_EQ(read.error().to_display(), "Invalid path '" + p + "': outside the vault");
    EXPECT_FALSE(provider_->write_text(p, "overwritten"));
    EXPECT_FALSE(provider_->list_directory(p));
    EXPECT_FALSE(provider_->search(p, "secret"));
    // Out of bounds is an error here, not a plain "no". A missing file inside the vault, by
    // contrast, answers false without an error.
    auto probe = provider_->is_file(p);
    ASSERT_FALSE(probe);
    EXPECT_EQ(probe.error().kind, ErrorKind::kInvalidPath);
  }
  EXPECT_EQ(slurp(dir_.file("outside.md")), "secret");
  EXPECT_EQ(slurp(dir_.file("vault2/x.md")), "other vault");

  // A C file call stops reading a path at the NUL. Passed on unchecked, this one would create
  // "a.md", which is what the last check of this block looks for.
  const std::string nul = at("a.md") + std::string(1, '\0') + "x";
  auto r = provider_->write_text(nul, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInvalidPath);
  EXPECT_FALSE(stdfs::exists(at("a.md")));

  // A relative path would be read against the working folder: refused like the
  // database backend refuses it.
  for (const char* rel : {"notes/rel.md", "../outside.md", "."}) {
    SCOPED_TRACE(rel);
    auto written = provider_->write_text(rel, "relative");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_display(),
              std::string("Invalid path '") + rel + "': outside the vault");
  }
  // Checked against the vault: the refused "notes/rel.md" must not have been quietly placed under
  // the root either.
  EXPECT_FALSE(stdfs::exists(at("notes")));
}

// Reaches the provider's own folder through a link to the folder itself, a link to a folder below
// it, and a link to a single file. Checking the text of the path for ".quillory" would miss all
// three, so the resolved place has to decide.
TEST_F(FsProviderTest, LinksNeverLeadIntoTheVaultsOwnFolder) {
  const std::string png = "\x89PNG\r\n\x1A\n";
  put(at(".quillory/settings.json"), "{}");
  put(at(".quillory/plugins/x/icon.png"), png);
  stdfs::create_directory_symlink(at(".quillory"), at("l"));
  stdfs::create_directories(at("n"));
  stdfs::create_directory_symlink(at(".quillory/plugins"), at("n/plugins"));
  stdfs::create_symlink(at(".quillory/settings.json"), at("n/s.json"));
  const std::string own = "the vault's own folder is not for file commands";
  for (const std::string& p : {at("l/settings.json"), at("l/plugins/x/icon.png"),
                               at("n/plugins/x/icon.png"), at("n/s.json"), at("l/new.md")}) {
    SCOPED_TRACE(p);
    auto read = provider_->read_bytes(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_display(), "Invalid path '" + p + "': " + own);
    EXPECT_FALSE(provider_->write_text(p, "x"));
    auto is_file = provider_->is_file(p);
    // Either answer is accepted, an error or false; what matters is that the file is not
    // confirmed.
    EXPECT_TRUE(!is_file || !*is_file);
    EXPECT_FALSE(provider_->file_info(p));
  }
  EXPECT_FALSE(provider_->list_directory(at("l")));
  EXPECT_FALSE(provider_->list_directory(at("n/plugins")));
  EXPECT_FALSE(provider_->create_dir_all(at("l/plugins/evil")));
  // Both refused writes are checked at the place the link leads to, since an error alone would not
  // prove that nothing was made.
  EXPECT_FALSE(stdfs::exists(at(".quillory/new.md")));
  EXPECT_FALSE(stdfs::exists(at(".quillory/plugins/evil")));
  EXPECT_EQ(slurp(at(".quillory/settings.json")), "{}");
  // The links themselves are the vault's: they can go.
  EXPECT_TRUE(provider_->remove_file(at("n/s.json")));
  // Removing must act on the link and not follow it. Otherwise this call would hit the folder that
  // the next line expects to find intact.
  EXPECT_TRUE(provider_->remove_file(at("l")));
  EXPECT_TRUE(stdfs::exists(at(".quillory/settings.json")));
}

TEST_F(FsProviderTest, ReadAndWrite) {
  // Neither "deep" nor "deep/er" exists yet, so the write has to make the parent folders itself.
  ASSERT_TRUE(provider_->write_text(at("deep/er/note.md"), "text é"));
  EXPECT_EQ(slurp(at("deep/er/note.md")), "text é");
  auto text = provider_->read_text(at("deep//er/./note.md"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "text é");

  ASSERT_TRUE(provider_->write_text(at("empty.md"), ""));
  EXPECT_TRUE(stdfs::exists(at("empty.md")));
  EXPECT_EQ(slurp(at("empty.md")), "");

  // Contains a zero byte and bytes that are not text, so a round trip through a C string or a text
  // check would show.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0xff, 0x00};
  ASSERT_TRUE(provider_->write_bytes(at("_images/a.png"), png));
  auto bytes = provider_->read_bytes(at("_images/a.png"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, png);
  // Byte access accepted this file, but 0x89 cannot begin a UTF-8 character, so reading it as text
  // fails instead of returning damaged text.
  auto not_text = provider_->read_text(at("_images/a.png"));
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().to_display(), "IO error: stream did not contain valid UTF-8");

  // Writing through a link inside the vault keeps the link and changes its target.
  stdfs::create_symlink(at("empty.md"), at("alias.md"));
  ASSERT_TRUE(provider_->write_text(at("alias.md"), "via link"));
  // A save that renames a temporary file over the given path would replace the link with a plain
  // file. The link has to be resolved before the target is replaced.
  EXPECT_TRUE(stdfs::is_symlink(at("alias.md")));
  EXPECT_EQ(slurp(at("empty.md")), "via link");

  EXPECT_FALSE(provider_->write_text(root_, "x"));
  auto missing = provider_->read_text(at("none.md"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kIo);
}

// A note read or written as a note is never written over a change that someone
// else made on disk meanwhile, and never brought back once removed, unless the
// write says the user chose so; a note only touched, or rewritten with the same
// text, is not a change.
TEST_F(FsProviderTest, WriteNoteRefusesChangesItHasNotRead) {
  using State = FsProvider::NoteState;
  // Moves the modification time by five whole seconds, so the touch shows even where the file
  // system keeps coarse times.
  const auto later = [](const std::string& path) {
    stdfs::last_write_time(path, stdfs::last_write_time(path) + std::chrono::seconds(5));
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> outside;
    State state;
    const char* refusal;  // nullptr: the write goes through
  } cases[] = {
      {"nothing", [](const std::string&) {}, State::kAsSeen, nullptr},
      {"a touch", later, State::kAsSeen, nullptr},
      {"the same text again",
       [&](const std::string& p) {
         // Same four bytes with a newer time. Time alone cannot decide, so the contents must be
         // what counts.
         put(p, "mine");
         later(p);
       },
       State::kAsSeen, nullptr},
      {"an append", [](const std::string& p) { std::ofstream(p, std::ios::app) << " theirs"; },
       State::kChanged, "Changed on disk since it was read: "},
      {"a replace by rename",
       [&](const std::string& p) {
         // Puts a different file under the old name instead of editing the one that was read, as
         // many editors do when they save.
         put(p + ".new", "thine");
         stdfs::rename(p + ".new", p);
       },
       State::kChanged, "Changed on disk since it was read: "},
      {"a removal", [](const std::string& p) { stdfs::remove(p); }, State::kGone,
       "No longer on disk: "},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows get files of their own, n0.md, n1.md and so on, so a record left by one row cannot
    // affect the next.
    const std::string path = at("n" + std::to_string(n++) + ".md");
    put(path, "mine");
    // The read is what creates the record that later states are compared with.
    ASSERT_EQ(*provider_->read_note(path), "mine");
    EXPECT_EQ(provider_->note_state(path), State::kAsSeen);
    c.outside(path);
    EXPECT_EQ(provider_->note_state(path), c.state);
    // The marker stands for a missing file, so the same comparison after the refusal also proves
    // that a removed note was not brought back.
    const std::string before = stdfs::exists(path) ? slurp(path) : "(none)";
    auto written = provider_->write_note(path, "edited", false);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(written) << written.error().to_display();
      EXPECT_EQ(slurp(path), "edited");
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().to_display(), c.refusal + path);
    EXPECT_EQ(stdfs::exists(path) ? slurp(path) : "(none)", before);
    // Once the user chose, it is written; and what the app wrote is what it knows.
    ASSERT_TRUE(provider_->write_note(path, "chosen", true));
    EXPECT_EQ(slurp(path), "chosen");
    EXPECT_EQ(provider_->note_state(path), State::kAsSeen);
    // The forced write renewed the record. Had it kept the old one, this unforced write would be
    // refused again.
    EXPECT_TRUE(provider_->write_note(path, "again", false));
  }

  // A note the app never read is not guarded; one it wrote is.
  EXPECT_EQ(provider_->note_state(at("new.md")), State::kUnknown);
  // Nothing is known about the path, so the write goes through and leaves a record of "first". The
  // change to "theirs" is then caught without any read in between.
  ASSERT_TRUE(provider_->write_note(at("new.md"), "first", false));
  put(at("new.md"), "theirs");
  EXPECT_FALSE(provider_->write_note(at("new.md"), "second", false));

  // The record follows a rename of the folder above the note, and goes with a delete.
  put(at("dir/a.md"), "a");
  ASSERT_TRUE(provider_->read_note(at("dir/a.md")));
  // Only the folder is named here, so records have to be moved for paths below it too, not just
  // for the entry renamed.
  ASSERT_TRUE(provider_->rename_entry(at("dir"), "moved"));
  EXPECT_EQ(provider_->note_state(at("dir/a.md")), State::kUnknown);
  put(at("moved/a.md"), "theirs");
  EXPECT_EQ(provider_->note_state(at("moved/a.md")), State::kChanged);
  ASSERT_TRUE(provider_->delete_dir_all(at("moved")));
  EXPECT_EQ(provider_->note_state(at("moved/a.md")), State::kUnknown);
  // With the record gone the path counts as new, and the write may make the deleted folder again.
  // A note that is still on record does not get its lost folder back, as the next test shows.
  EXPECT_TRUE(provider_->write_note(at("moved/a.md"), "new", false));
}

// The check made before writing is not enough, because flushing takes time. These hooks change the
// disk between that first check and the rename, where only a second look can notice.
TEST_F(FsProviderTest, WriteNoteLooksAgainJustBeforeItsRename) {
  platform::FaultyFs faulty(posix_);
  open(&faulty);
  // Counts the temporary files of unfinished saves in the whole vault, subfolders included.
  const auto temp_files = [&] {
    size_t n = 0;
    for (const auto& e : stdfs::recursive_directory_iterator(root_)) {
      n += platform::is_write_atomic_temp_name(e.path().filename().string());
    }
    return n;
  };

  // Another program writes the note while the app's text is being flushed out.
  put(at("note.md"), "mine");
  ASSERT_TRUE(provider_->read_note(at("note.md")));
  // Runs just before the first sync, when the new text is already in the temporary file but the
  // note has not been replaced.
  faulty.before_nth(platform::FsOp::kSync, 1, [&] { put(at("note.md"), "theirs, meanwhile"); });
  auto written = provider_->write_note(at("note.md"), "edited", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_display(), "Changed on disk since it was read: " + at("note.md"));
  EXPECT_EQ(slurp(at("note.md")), "theirs, meanwhile");
  EXPECT_EQ(temp_files(), 0u);

  // Or moves its folder away at that moment: nothing is made at the old place (the
  // temporary file went along, for the leftover sweep).
  put(at("dir/a.md"), "a");
  ASSERT_TRUE(provider_->read_note(at("dir/a.md")));
  // Arming again counts afresh, so 1 means the next sync and not the one already used above.
  faulty.before_nth(platform::FsOp::kSync, 1, [&] { stdfs::rename(at("dir"), at("away")); });
  written = provider_->write_note(at("dir/a.md"), "edited", false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().to_display(), "No longer on disk: " + at("dir/a.md"));
  EXPECT_FALSE(stdfs::exists(at("dir")));
  EXPECT_EQ(slurp(at("away/a.md")), "a");

  // Moved away before the write began: its folder is not made again either.
  ASSERT_TRUE(provider_->read_note(at("away/a.md")));
  stdfs::rename(at("away"), at("gone"));
  EXPECT_FALSE(provider_->write_note(at("away/a.md"), "edited", false));
  EXPECT_FALSE(stdfs::exists(at("away")));
}

// Opening a pipe for reading normally blocks until someone opens the other end, and nobody does
// here. A provider that simply opened it would hang the test instead of failing it. The link
// checks that the target's type counts.
TEST_F(FsProviderTest, ReadingAPipeFailsAtOnce) {
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  stdfs::create_symlink(at("pipe"), at("pipe-link"));
  for (const std::string& p : {at("pipe"), at("pipe-link")}) {
    SCOPED_TRACE(p);
    auto text = provider_->read_text(p);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().to_display(),
              "IO error: " + p + " is not a regular file (a pipe, socket or device)");
    EXPECT_FALSE(provider_->read_bytes(p));
  }
}

TEST_F(FsProviderTest, WriteKilledHalfWayLeavesTheOldText) {
  put(at("note.md"), "old text");
  platform::FaultyFs faulty(posix_);
  open(&faulty);
  // The rename is the step that makes new text visible. Failing it leaves a fully written
  // temporary file and an untouched note.
  faulty.fail_nth(platform::FsOp::kRename, 1, EIO);
  auto r = provider_->write_text(at("note.md"), "new text that never lands");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_display(), "IO error: Input/output error (os error 5)");
  EXPECT_EQ(slurp(at("note.md")), "old text");

  // This time the failure comes earlier, while the temporary file is being filled.
  faulty.fail_nth(platform::FsOp::kWrite, 1, ENOSPC);
  auto full = provider_->write_text(at("note.md"), "new");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_display(), "IO error: No space left on device (os error 28)");
  EXPECT_EQ(slurp(at("note.md")), "old text");
  // Nothing but the note is left in its folder.
  size_t count = 0;
  for (const auto& e : stdfs::directory_iterator(root_))
    count += e.path().filename() != ".quillory";
  // Both failed saves must have removed their temporary files; one left behind would make this 2.
  EXPECT_EQ(count, 1u);
}

// A save the machine stops at any step leaves the note's whole old text or the whole
// new one; a save that answered success, the new one.
TEST_F(FsProviderTest, SaveCrashedAtAnyStepKeepsAWholeText) {
  platform::FaultyFs faulty(posix_);
  faulty.record_durability();
  // The two lengths differ, so the size printed on a failure tells an old, a new and a cut-off
  // text apart.
  const std::string old_text(5000, 'o');
  const std::string new_text(9000, 'n');
  // Restores the old text, reopens the provider and resets faulty last, so neither the preparation
  // nor the opening counts as a step of the save.
  const auto start = [&] {
    put(at("d/note.md"), old_text);
    open(&faulty);
    faulty.reset();
  };
  start();
  ASSERT_TRUE(provider_->write_text(at("d/note.md"), new_text));
  const int steps = faulty.calls(platform::FsOp::kAny);
  provider_.reset();
  ASSERT_TRUE(faulty.restart());
  // The extra round sets the crash one past the last operation. It never strikes during the save,
  // which must therefore report success.
  for (int n = 1; n <= steps + 1; ++n) {
    SCOPED_TRACE(::testing::Message() << "crash before step " << n << " of " << steps);
    start();
    faulty.crash_at_nth(platform::FsOp::kAny, n);
    auto r = provider_->write_text(at("d/note.md"), new_text);
    if (n > steps) {
      EXPECT_TRUE(r);
    }
    provider_.reset();  // the process went with the machine
    ASSERT_TRUE(faulty.restart());
    const std::string now = slurp(at("d/note.md"));
    // After a success only the new text will do. After an error both are fine, since the crash may
    // have come after the rename but before the answer.
    if (r) {
      // Compares inside EXPECT_TRUE, so a failure prints a length and not thousands of letters.
      EXPECT_TRUE(now == new_text) << now.size();
    } else {
      EXPECT_TRUE(now == old_text || now == new_text) << now.size();
    }
  }
}

// The folder an import writes into, as the vault's root listing shows it.
std::vector<std::string> staging_folders(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) {
    // Looks at the direct children only and returns paths that begin with dir as given, so they
    // can be compared with the path begin_bulk_import hands out.
    if (is_import_staging_name(e.path().filename().string())) out.push_back(e.path().string());
  }
  return out;
}

// An import writes its files into a staging folder without syncing them one by one. Finishing
// syncs the file system once and renames the folder to its target, so 30 notes cost one sync and
// one rename and the target appears complete or not at all.
TEST_F(FsProviderTest, BulkImportFillsAHiddenFolderAndPutsItInPlaceWithOneSync) {
  using platform::FsOp;
  platform::FaultyFs faulty(posix_);
  open(&faulty);
  faulty.reset();
  auto staging = provider_->begin_bulk_import(at("In"));
  ASSERT_TRUE(staging) << staging.error().to_display();
  EXPECT_EQ(staging_folders(root_), std::vector<std::string>{*staging});
  EXPECT_FALSE(stdfs::exists(at("In")));
  // Holds no file, so it reaches the target only if the folder as a whole is moved.
  ASSERT_TRUE(provider_->create_dir_all(*staging + "/empty"));
  for (int i = 0; i < 30; ++i) {
    // Spreads the notes over three folders: number 29 gives 29 % 3 = 2 and so "/d2/n29.md", the
    // path read back at the end.
    const std::string name = "/d" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".md";
    ASSERT_TRUE(provider_->write_text(*staging + name, "text " + std::to_string(i)));
  }
  EXPECT_EQ(faulty.calls(FsOp::kSync), 0);
  EXPECT_EQ(faulty.calls(FsOp::kSyncDir), 0);
  EXPECT_EQ(faulty.calls(FsOp::kRename), 0);

  // Another thread's save during the import stays durable on its own: the file, then
  // the folder that holds it.
  std::thread([&] { EXPECT_TRUE(provider_->write_text(at("other.md"), "o")); }).join();
  // The count was 0 after the import's 30 writes, so both syncs belong to this one save.
  EXPECT_EQ(faulty.calls(FsOp::kSync), 2);
  EXPECT_EQ(faulty.calls(FsOp::kRename), 1);

  faulty.reset();
  ASSERT_TRUE(provider_->finish_bulk_import());
  EXPECT_EQ(faulty.calls(FsOp::kSyncFileSystem), 1);
  EXPECT_EQ(faulty.calls(FsOp::kSync), 0);
  EXPECT_EQ(faulty.calls(FsOp::kRename), 1);
  EXPECT_EQ(slurp(at("In/d2/n29.md")), "text 29");
  EXPECT_TRUE(stdfs::is_directory(at("In/empty")));
  EXPECT_EQ(slurp(at("other.md")), "o");
  EXPECT_TRUE(staging_folders(root_).empty());

  // Finished means finished: the next save syncs itself again.
  faulty.reset();
  ASSERT_TRUE(provider_->write_text(at("In/after.md"), "a"));
  EXPECT_EQ(faulty.calls(FsOp::kSync), 2);
  // With no import running, finishing has nothing to do and still succeeds.
  EXPECT_TRUE(provider_->finish_bulk_import());

  // A taken target is refused before anything is made; so is the vault's own folder.
  auto taken = provider_->begin_bulk_import(at("In"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, ErrorKind::kAlreadyExists);
  auto own = provider_->begin_bulk_import(at(".quillory/In"));
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind, ErrorKind::kInvalidPath);
  // Both refusals must come before the staging folder is made, as no finish or abort would follow
  // to remove it.
  EXPECT_TRUE(staging_folders(root_).empty());
}

TEST_F(FsProviderTest, BulkImportFailuresLeaveNothing) {
  using platform::FsOp;
  platform::FaultyFs faulty(posix_);
  open(&faulty);
  auto staging = provider_->begin_bulk_import(at("Deep/In"));
  ASSERT_TRUE(staging);
  // Staging sits next to the target, so here it goes into "Deep" and not into the root. The final
  // rename then stays within one folder.
  EXPECT_EQ(parent_path(*staging), at("Deep"));
  // A new file whose write fails is not left behind torn.
  faulty.fail_nth(FsOp::kWrite, 1, ENOSPC);
  auto full = provider_->write_text(*staging + "/full.md", "never");
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().to_display(), "IO error: No space left on device (os error 28)");
  EXPECT_FALSE(stdfs::exists(*staging + "/full.md"));

  // Links out of the vault stay closed, also below the folder the import writes into.
  stdfs::create_directories(dir_.file("outside"));
  stdfs::create_symlink(dir_.file("outside"), *staging + "/out");
  auto escaped = provider_->write_text(*staging + "/out/x.md", "x");
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().kind, ErrorKind::kInvalidPath);
  EXPECT_FALSE(stdfs::exists(dir_.file("outside/x.md")));

  ASSERT_TRUE(provider_->write_text(*staging + "/a.md", "a"));
  faulty.fail_nth(FsOp::kSyncFileSystem, 1, EIO);
  auto finished = provider_->finish_bulk_import();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().to_display(),
            "IO error: " + stdfs::canonical(root_).string() + ": Input/output error (os error 5)");
  EXPECT_FALSE(stdfs::exists(at("Deep/In")));
  EXPECT_TRUE(staging_folders(at("Deep")).empty());
  // The discarded staging folder still held the link "out". Clearing it must remove the link and
  // not follow it to the folder outside.
  EXPECT_TRUE(stdfs::exists(dir_.file("outside")));

  // A target that someone made meanwhile keeps what it holds.
  staging = provider_->begin_bulk_import(at("In"));
  ASSERT_TRUE(staging);
  ASSERT_TRUE(provider_->write_text(*staging + "/b.md", "b"));
  // The target was free when the import began, so only a check at the final rename can notice
  // this.
  put(at("In/theirs.md"), "theirs");
  auto clash = provider_->finish_bulk_import();
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, ErrorKind::kAlreadyExists);
  EXPECT_EQ(slurp(at("In/theirs.md")), "theirs");
  EXPECT_FALSE(stdfs::exists(at("In/b.md")));
  EXPECT_TRUE(staging_folders(root_).empty());

  staging = provider_->begin_bulk_import(at("Later"));
  ASSERT_TRUE(staging);
  ASSERT_TRUE(provider_->write_text(*staging + "/c.md", "c"));
  faulty.reset();
  ASSERT_TRUE(provider_->abort_bulk_import(*staging));
  // After an abort there is no import left. Finishing reports success but must not sync or bring
  // the dropped folder back.
  ASSERT_TRUE(provider_->finish_bulk_import());
  EXPECT_EQ(faulty.calls(FsOp::kSyncFileSystem), 0);
  EXPECT_TRUE(staging_folders(root_).empty());
  EXPECT_FALSE(stdfs::exists(at("Later")));
}

// The name must match exactly: a leading dot, the fixed words and 16 lower-case hex digits. The
// rejected names have 15 digits, capitals, 17 digits and no dot.
TEST(FsPathTest, ImportStagingNames) {
  EXPECT_TRUE(is_import_staging_name(".quillory-import-0123456789abcdef"));
  for (const char* name :
       {".quillory-import-0123456789abcde", ".quillory-import-0123456789ABCDEF",
        ".quillory-import-0123456789abcdef0", "quillory-import-0123456789abcdef"}) {
    EXPECT_FALSE(is_import_staging_name(name)) << name;
  }
}

// Inside the vault, whatever keeps a path from being a regular file gives false and not an error.
// That includes "a.md/x", where a file stands in the place of a folder, and a link whose target is
// missing.
TEST_F(FsProviderTest, IsFile) {
  put(at("a.md"), "a");
  stdfs::create_directory(at("dir"));
  stdfs::create_symlink(at("a.md"), at("link.md"));
  stdfs::create_symlink(at("gone.md"), at("dangling.md"));
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {at("a.md"), true},  {at("link.md"), true}, {at("dir"), false},         {at("none"), false},
      {at("pipe"), false}, {at("a.md/x"), false}, {at("dangling.md"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = provider_->is_file(c.path);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(FsProviderTest, BadNewNamesAreRefused) {
  put(at("a.md"), "a");
  // The explicit length 4 keeps the NUL and what follows it; built without it, the string would
  // end after "n" and be a good name.
  const std::string bad[] = {"", ".", "..", "x/y", "../a.md", "/abs", std::string("n\0ul", 4)};
  for (const std::string& name : bad) {
    SCOPED_TRACE(name);
    auto r = provider_->rename_entry(at("a.md"), name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::kInvalidPath);
    EXPECT_TRUE(r.error().to_display().starts_with("Invalid path '" + name + "': "));
  }
  EXPECT_EQ(slurp(at("a.md")), "a");
}

// A plain POSIX rename silently replaces an existing file, so both calls have to refuse a taken
// name. Each refusal is followed by a look at the files involved.
TEST_F(FsProviderTest, RenameAndMoveNeverReplace) {
  put(at("a.md"), "A");
  put(at("b.md"), "B");
  put(at("dest/a.md"), "other A");

  auto onto = provider_->rename_entry(at("a.md"), "b.md");
  ASSERT_FALSE(onto);
  EXPECT_EQ(onto.error().to_display(), "Already exists: " + at("b.md"));
  // The second argument is the folder to move into. The entry keeps its name, so the clash is at
  // "dest/a.md".
  auto moved_onto = provider_->move_entry(at("a.md"), at("dest"));
  ASSERT_FALSE(moved_onto);
  EXPECT_EQ(moved_onto.error().to_display(), "Already exists: " + at("dest/a.md"));
  EXPECT_EQ(slurp(at("a.md")), "A");
  EXPECT_EQ(slurp(at("b.md")), "B");
  EXPECT_EQ(slurp(at("dest/a.md")), "other A");

  ASSERT_TRUE(provider_->rename_entry(at("a.md"), "c.md"));
  EXPECT_EQ(slurp(at("c.md")), "A");
  ASSERT_TRUE(provider_->move_entry(at("c.md"), at("dest")));
  EXPECT_EQ(slurp(at("dest/c.md")), "A");

  auto root_move = provider_->move_entry(root_, at("dest"));
  ASSERT_FALSE(root_move);
  EXPECT_EQ(root_move.error().to_display(),
            "Invalid path '" + root_ + "': the vault folder itself cannot be changed");
  // Would make "dest" its own child.
  auto into_itself = provider_->move_entry(at("dest"), at("dest"));
  ASSERT_FALSE(into_itself);
  EXPECT_EQ(into_itself.error().kind, ErrorKind::kIo);
  EXPECT_FALSE(provider_->move_entry(at("b.md"), "/tmp"));
  EXPECT_EQ(slurp(at("b.md")), "B");
}

// Descriptions are set on the folder, on a note two levels down, and on two near misses. "Notes"
// differs only in case and "notes2" only begins with the same text, so matching has to be exact
// and stop at a path separator.
TEST_F(FsProviderTest, RenamingAFolderCarriesItsMetadata) {
  put(at("notes/sub/b.md"), "b");
  put(at("Notes/x.md"), "x");
  put(at("notes2/c.md"), "c");
  set_description("notes", "folder");
  set_description("notes/sub/b.md", "deep note");
  set_description("Notes/x.md", "other case");
  set_description("notes2/c.md", "sibling");

  ASSERT_TRUE(provider_->rename_entry(at("notes"), "archive"));
  EXPECT_EQ(description("archive"), "folder");
  EXPECT_EQ(description("archive/sub/b.md"), "deep note");
  EXPECT_EQ(description("notes/sub/b.md"), std::nullopt);
  EXPECT_EQ(description("Notes/x.md"), "other case");
  EXPECT_EQ(description("notes2/c.md"), "sibling");

  // Moves "archive/sub" up to "sub", so the stored path gets shorter this time: "archive/sub/b.md"
  // becomes "sub/b.md".
  ASSERT_TRUE(provider_->move_entry(at("archive/sub"), root_));
  EXPECT_EQ(description("sub/b.md"), "deep note");
}

TEST_F(FsProviderTest, RemovingDropsMetadata) {
  put(at("notes/a.md"), "a");
  put(at("notes/sub/b.md"), "b");
  put(at("notes2/c.md"), "c");
  put(at("top.md"), "t");
  for (const char* rel : {"notes/a.md", "notes/sub/b.md", "notes2/c.md", "top.md"}) {
    // Each note is described by its own path, so a record attached to the wrong note would show.
    set_description(rel, rel);
  }

  ASSERT_TRUE(provider_->remove_file(at("top.md")));
  EXPECT_FALSE(stdfs::exists(at("top.md")));
  EXPECT_EQ(description("top.md"), std::nullopt);

  ASSERT_TRUE(provider_->delete_dir_all(at("notes")));
  EXPECT_FALSE(stdfs::exists(at("notes")));
  EXPECT_EQ(description("notes/a.md"), std::nullopt);
  EXPECT_EQ(description("notes/sub/b.md"), std::nullopt);
  EXPECT_EQ(description("notes2/c.md"), "notes2/c.md");

  // A folder is not a file to remove. The refusal must also leave the metadata of the notes below
  // it alone, which is checked after the second failure.
  auto folder = provider_->remove_file(at("notes2"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::kIo);
  auto missing = provider_->delete_dir_all(at("nope"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::kIo);
  EXPECT_EQ(description("notes2/c.md"), "notes2/c.md");

  // A read-only file is still removable, as the folder allows it.
  ASSERT_EQ(::chmod(at("notes2/c.md").c_str(), 0444), 0);
  EXPECT_TRUE(provider_->remove_file(at("notes2/c.md")));
}

TEST_F(FsProviderTest, CreateDirAll) {
  ASSERT_TRUE(provider_->create_dir_all(at("a/b/c")));
  EXPECT_TRUE(stdfs::is_directory(at("a/b/c")));
  // A folder that is already there counts as success, so callers need not look first. A file in
  // the way, as below, is an error.
  EXPECT_TRUE(provider_->create_dir_all(at("a/b")));
  put(at("f.md"), "f");
  EXPECT_FALSE(provider_->create_dir_all(at("f.md/x")));
}

class FsSearchTest : public FsProviderTest {
 protected:
  // Returns hits in the provider's ranking order, as paths relative to the vault. An empty where
  // means the whole vault.
  std::vector<std::string> found(std::string_view query, std::string_view where = "") {
    auto r = provider_->search(where.empty() ? root_ : std::string(where), query);
    EXPECT_TRUE(r) << r.error().to_display();
    std::vector<std::string> out;
    // The expectation above records the failure but does not stop the helper, so this keeps it
    // from reading a result that is not there.
    if (!r) return out;
    // Cuts off the root and the slash after it; with a root of "/tmp/vault", "/tmp/vault/a/x.md"
    // becomes "a/x.md".
    for (const FileEntry& e : r->files) out.push_back(e.file_path.substr(root_.size() + 1));
    return out;
  }
};

TEST_F(FsSearchTest, RanksAnExactNameFirst) {
  put(at("a/agenda.md"), "the meeting notes are elsewhere");
  put(at("meeting notes.md"), "plain");
  put(at("meeting/notes/x.md"), "x");
  put(at("other.md"), "nothing here");

  // The query differs from the file name in case and has three spaces where the name has one, yet
  // it must count as an exact match.
  const std::vector<std::string> hits = found("Meeting   Notes");
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], "meeting notes.md");
  // The folder "meeting/notes" holds both terms in its path, so it and its
  // contents match; "other.md" does not.
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "other.md"), 0);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "a/agenda.md"), 1);
  EXPECT_EQ(std::count(hits.begin(), hits.end(), "meeting/notes/x.md"), 1);

  EXPECT_EQ(found("MEETING NOTES"), found("meeting notes"));
  // Only white space, including the wide U+3000, leaves no terms. That must find nothing and not
  // match every file.
  EXPECT_TRUE(found(" \t\u3000 ").empty());
}

TEST_F(FsSearchTest, MatchesTextTermsAndReturnsEntries) {
  put(at("one.md"), "Alpha beta ÉCOLE");
  put(at("two.md"), "alpha only");
  put(at("bad.md"), "\xff alpha beta");  // not UTF-8 before the terms
  stdfs::create_directory(at("beta-folder"));

  // All terms are required: two.md lacks "beta", and the folder's name lacks "alpha".
  EXPECT_EQ(found("alpha beta"), std::vector<std::string>{"one.md"});
  // Lower-casing has to cover letters beyond ASCII for "école" to match "ÉCOLE".
  EXPECT_EQ(found("école"), std::vector<std::string>{"one.md"});
  // A folder matches through its path alone.
  EXPECT_EQ(found("folder"), std::vector<std::string>{"beta-folder"});

  auto r = provider_->search(root_, "alpha beta");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->files.size(), 1u);
  EXPECT_EQ(r->files[0].file_text, "Alpha beta ÉCOLE");
  EXPECT_TRUE(r->files[0].is_file);

  // Given a file, the walk covers that file alone and only its text can match.
  EXPECT_EQ(found("alpha", at("two.md")), std::vector<std::string>{"two.md"});
  // The word "two" is in the file's name but not in its text, so naming a file switches off
  // matching by path.
  EXPECT_TRUE(found("two", at("two.md")).empty());
}

TEST_F(FsSearchTest, FindsTermsAcrossReadPiecesOfLargeFiles) {
  // Terms sit at the very end and across the 64 KiB piece boundary.
  std::string big(200 * 1024, 'x');
  // Starts at byte 65533, so "nee" ends the first 64 KiB and "dle" begins the next piece.
  // Searching each piece alone would miss it.
  big.replace(64 * 1024 - 3, 6, "needle");
  big += "\xC3\x89TOILE";  // "ÉTOILE", its first letter two bytes long
  put(at("big.md"), big);
  EXPECT_EQ(found("needle"), std::vector<std::string>{"big.md"});
  // One term is at the very end and the other near the front, so what was found in earlier pieces
  // must be remembered until the file ends.
  EXPECT_EQ(found("étoile needle"), std::vector<std::string>{"big.md"});
  EXPECT_TRUE(found("needle absent").empty());
}

TEST_F(FsSearchTest, KeepsTheThirtyBestAndSkipsTheVaultsOwnFolder) {
  for (int i = 0; i < 40; ++i) put(at("n/" + std::to_string(i) + ".md"), "common word");
  put(at("n/common.md"), "common");
  // There are 41 matching notes, so the limit has to cut some off.
  EXPECT_EQ(found("common").size(), kMaxSearchHits);
  // This note was written last and still comes first, since its name equals the query. The cut
  // must drop the weakest hits and not the latest.
  EXPECT_EQ(found("common")[0], "n/common.md");

  // Our settings and databases are not notes, whether reached from the root, from
  // inside or through a link; other dot folders are walked.
  put(at(".quillory/settings.json"), "{\"storageBackend\": \"filesystem\"}");
  put(at(".notes/settings.md"), "storageBackend");
  // The link's own name contains "settings" and it lies in an ordinary folder. It must stay out
  // because of where it leads.
  stdfs::create_symlink(at(".quillory/settings.json"), at("n/settings-link.json"));
  EXPECT_EQ(found("settings"), std::vector<std::string>{".notes/settings.md"});
  EXPECT_EQ(found("storagebackend"), std::vector<std::string>{".notes/settings.md"});
  EXPECT_TRUE(found("metadata").empty());
  // Nor is the own folder searched when named.
  auto own = provider_->search(at(".quillory"), "settings");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().kind, ErrorKind::kInvalidPath);
}

// Links to files are read when the target is inside the vault, while linked folders are not
// entered. The folders below form cycles, so a walk that followed them would not end or would
// report notes repeatedly.
TEST_F(FsSearchTest, ReadsLinkedFilesButNeverEntersLinkedFolders) {
  put(at("a/inside.md"), "shared term");
  put(at("b/other.md"), "shared term");
  // Two folders linking to each other, and a link back to the root.
  stdfs::create_directory_symlink(at("b"), at("a/to-b"));
  stdfs::create_directory_symlink(at("a"), at("b/to-a"));
  stdfs::create_directory_symlink(root_, at("a/root"));
  stdfs::create_symlink(at("b/other.md"), at("a/note-link.md"));
  put(dir_.file("outside/secret.md"), "shared term");
  stdfs::create_directory_symlink(dir_.file("outside"), at("out"));
  stdfs::create_symlink(dir_.file("outside/secret.md"), at("a/secret.md"));

  std::vector<std::string> hits = found("shared");
  // All three notes hold the same text and their ranking is not the point here, so the order is
  // removed.
  std::sort(hits.begin(), hits.end());
  // The linked note appears under its own path beside its target. Neither route to the outside
  // file, through a folder link or a file link, gives a hit.
  EXPECT_EQ(hits, (std::vector<std::string>{"a/inside.md", "a/note-link.md", "b/other.md"}));
}

}  // namespace
}  // namespace quillory::storage

/*
 * Checks the store that keeps descriptions and summaries of a vault's items, as rows keyed by path
 * relative to the vault root. The tests follow a row through its life: set and read back, moved or
 * removed with its folder, recovered after an interrupted move, and imported from an older JSON
 * file. Opening a store reports nothing by itself; import and open problems come to light with the
 * first call that needs the rows, so many checks depend on whether such a call has been made. The
 * last test takes the JSON reader on its own.
 */
#include "storage/fs_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/legacy_meta_file.h"
#include "test_files.h"

namespace quillory::storage {
namespace {

namespace stdfs = std::filesystem;

// Gives each test a vault in a temporary folder and one stream for the store's messages. That
// stream is shared by all stores a test opens, so messages add up until the test clears it.
class FsMetadataTest : public ::testing::Test {
 protected:
  // Creates the vault folder but not ".quillory" in it: a fresh vault has none, and the store has
  // to cope with that.
  void SetUp() override {
    root_ = dir_.file("vault");
    meta_ = root_ + "/.quillory";
    stdfs::create_directories(root_);
  }

  std::unique_ptr<FsMetadataStore> open() {
    auto store = FsMetadataStore::open(root_, fs_, diagnostics_);
    return store;
  }

  std::string at(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  // A value left out stays absent and is not an empty text. `set` treats the two differently, so
  // tests can give one field and leave the other alone.
  static FileItemMetadata meta(std::optional<std::string> description,
                               std::optional<std::string> summary = std::nullopt) {
    FileItemMetadata m;
    m.description = std::move(description);
    m.summary = std::move(summary);
    return m;
  }

  // Every key with a row, sorted.
  static std::vector<std::string> keys(const FsMetadataStore& store,
                                       const std::vector<std::string>& candidates,
                                       const std::string& root) {
    // The result follows the order of `candidates`, so an expected list must be written in that
    // order too. A get that fails is passed over just like a missing row.
    std::vector<std::string> out;
    for (const std::string& k : candidates) {
      auto got = store.get(root + "/" + k);
      if (got && *got) out.push_back(k);
    }
    return out;
  }

  // Declared first and so destroyed last, after the file system and the stream.
  testing::TempDir dir_;
  std::string root_;
  std::string meta_;
  platform::PosixFs fs_;
  std::ostringstream diagnostics_;
};

TEST_F(FsMetadataTest, KeysAreRelativeAtSlashBoundaries) {
  auto store = open();
  ASSERT_TRUE(store);
  // With the root "/tmp/t/vault", the path "/tmp/t/vault2/x.md" starts with the same text but is
  // not below it. Its key is then the whole path without the leading slash, "tmp/t/vault2/x.md".
  // Cutting off the root by length alone would give "2/x.md", a key that could clash with a file
  // of the vault.
  const struct {
    std::string path;
    std::string key;
  } cases[] = {
      {root_ + "/notes/a.md", "notes/a.md"},
      {root_, ""},
      {root_ + "/", ""},
      {root_ + "//notes", "notes"},
      {root_ + "2/x.md", root_.substr(1) + "2/x.md"},  // another folder, not below the root
      {"/elsewhere/a.md", "elsewhere/a.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(store->key(c.path), c.key);
  }
}

TEST_F(FsMetadataTest, SetKeepsAbsentValuesAndGetReadsThemBack) {
  auto store = open();
  ASSERT_TRUE(store);
  // A missing row is a success that holds an empty optional; the outer check tells it from a
  // failed read.
  auto none = store->get(at("a.md"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Two sets that each give one field end up in one row with both: the second, which has no
  // summary, must leave "sum" in place.
  ASSERT_TRUE(store->set(at("a.md"), meta(std::nullopt, "sum")));
  ASSERT_TRUE(store->set(at("a.md"), meta("desc")));
  auto got = store->get(at("a.md"));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->description, "desc");
  EXPECT_EQ((*got)->summary, "sum");
  EXPECT_TRUE((*got)->created_at && (*got)->updated_at);

  // An empty text replaces; an absent one never clears.
  ASSERT_TRUE(store->set(at("a.md"), meta("", std::nullopt)));
  got = store->get(at("a.md"));
  EXPECT_EQ((*got)->description, "");
  EXPECT_EQ((*got)->summary, "sum");

  EXPECT_TRUE(store->remove(at("a.md")));
  EXPECT_TRUE(store->remove(at("a.md")));  // no row is fine
  EXPECT_FALSE(*store->get(at("a.md")));

  // The rows live in the file and survive a reopen.
  ASSERT_TRUE(store->set(at("b.md"), meta("kept")));
  // Closes the first store before the next one opens. With the assignment alone, the new store
  // would be opened while the old one still lived.
  store.reset();
  store = open();
  EXPECT_EQ((*store->get(at("b.md")))->description, "kept");
}

TEST_F(FsMetadataTest, SubtreeRulesAreCaseSensitiveAtSlashBoundaries) {
  // Neighbours chosen to catch loose matching. "_" and "%" are wildcards in an SQL LIKE, so
  // "my_notes" used as a pattern would also take "my-notes/x" and "myXnotes/x", and "50%" would
  // take "50x/p". "notes2/c.md" and "notesa.md" share only the first letters, and "Notes" and
  // "CAFÉ" differ only in case.
  const std::vector<std::string> all = {"notes",      "notes/a.md", "notes/sub/b.md", "notes2/c.md",
                                        "notesa.md",  "Notes/x.md", "my_notes/y",     "my-notes/x",
                                        "myXnotes/x", "50%/p",      "50x/p",          "Café/a.md",
                                        "CAFÉ/x.md"};
  // What must remain after each removal. A folder's own row goes with its contents: removing
  // "notes" takes "notes", "notes/a.md" and "notes/sub/b.md".
  const struct {
    std::string removed;
    std::vector<std::string> left;
  } cases[] = {
      {"notes",
       {"notes2/c.md", "notesa.md", "Notes/x.md", "my_notes/y", "my-notes/x", "myXnotes/x", "50%/p",
        "50x/p", "Café/a.md", "CAFÉ/x.md"}},
      {"my_notes",
       {"notes", "notes/a.md", "notes/sub/b.md", "notes2/c.md", "notesa.md", "Notes/x.md",
        "my-notes/x", "myXnotes/x", "50%/p", "50x/p", "Café/a.md", "CAFÉ/x.md"}},
      {"50%",
       {"notes", "notes/a.md", "notes/sub/b.md", "notes2/c.md", "notesa.md", "Notes/x.md",
        "my_notes/y", "my-notes/x", "myXnotes/x", "50x/p", "Café/a.md", "CAFÉ/x.md"}},
      {"Café",
       {"notes", "notes/a.md", "notes/sub/b.md", "notes2/c.md", "notesa.md", "Notes/x.md",
        "my_notes/y", "my-notes/x", "myXnotes/x", "50%/p", "50x/p", "CAFÉ/x.md"}},
      {"", {}},  // the vault root holds everything
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.removed);
    // Each round starts with an empty table. The store of the round before is already gone, as it
    // lives inside the loop body.
    stdfs::remove_all(meta_);
    auto store = open();
    ASSERT_TRUE(store);
    for (const std::string& k : all) ASSERT_TRUE(store->set(at(k), meta(k)));
    ASSERT_TRUE(store->remove_tree(c.removed.empty() ? root_ : at(c.removed)));
    std::vector<std::string> expected = c.left;
    // Both lists are in the order of `all`, so the comparison also fails when a row too many was
    // removed.
    EXPECT_EQ(keys(*store, all, root_), expected);
  }
}

TEST_F(FsMetadataTest, RenameMovesTheSubtreeWhole) {
  auto store = open();
  ASSERT_TRUE(store);
  // Each row carries its first key as its description, so that after a rename the text tells where
  // the row came from.
  for (const char* k :
       {"notes", "notes/a.md", "notes/sub/b.md", "notes2/c.md", "Notes/x.md", "Café/a.md"}) {
    ASSERT_TRUE(store->set(at(k), meta(k)));
  }
  // A stale row where the subtree lands is dropped, not left to block the move.
  ASSERT_TRUE(store->set(at("archive/a.md"), meta("stale")));

  // The folder's own row moves as well as those below it: "notes" becomes "archive" and
  // "notes/sub/b.md" becomes "archive/sub/b.md". At "archive/a.md" the arriving row must win over
  // "stale".
  ASSERT_TRUE(store->rename(at("notes"), at("archive")));
  EXPECT_EQ((*store->get(at("archive")))->description, "notes");
  EXPECT_EQ((*store->get(at("archive/a.md")))->description, "notes/a.md");
  EXPECT_EQ((*store->get(at("archive/sub/b.md")))->description, "notes/sub/b.md");
  EXPECT_FALSE(*store->get(at("notes/a.md")));
  EXPECT_EQ((*store->get(at("notes2/c.md")))->description, "notes2/c.md");
  EXPECT_EQ((*store->get(at("Notes/x.md")))->description, "Notes/x.md");

  // No row is stored for "Café" itself, only for a file in it; the rename still has to carry that
  // one along. The name also gets shorter in bytes than in letters, which would upset a cut at the
  // wrong length.
  ASSERT_TRUE(store->rename(at("Café"), at("Cafe")));
  EXPECT_EQ((*store->get(at("Cafe/a.md")))->description, "Café/a.md");
  // Paths with the same key: nothing to do.
  EXPECT_TRUE(store->rename(at("Cafe"), root_ + "//Cafe"));
  EXPECT_EQ((*store->get(at("Cafe/a.md")))->description, "Café/a.md");
}

// A rename noted before the entry moves on disk: when the run dies after the move
// but before the rows followed, the next opening moves them; when it died before
// the move, they stay. Either way the note goes.
TEST_F(FsMetadataTest, NotedMovesAreFinishedByTheNextOpening) {
  // Counts the pending notes, which are files in the vault's own folder whose names start with
  // "metadata-move-".
  auto notes = [&] {
    size_t n = 0;
    for (const auto& e : stdfs::directory_iterator(meta_)) {
      n += e.path().filename().string().starts_with("metadata-move-");
    }
    return n;
  };
  // Holds the old and the new key of every item, so that a row left behind or stored twice would
  // show up in the result.
  const std::vector<std::string> candidates = {"dir",        "dir/b.md", "moved",
                                               "moved/b.md", "c.md",     "d.md"};
  test::put(at("dir/b.md"), "b");
  test::put(at("c.md"), "c");
  {
    // Leaving this scope without a call to rename stands for a run that died: the notes are on
    // disk and the rows still have their old keys.
    auto store = open();
    ASSERT_TRUE(store->set(at("dir/b.md"), meta("bee")));
    ASSERT_TRUE(store->set(at("c.md"), meta("sea")));
    // Nothing to lose: nothing is noted.
    EXPECT_EQ(store->note_move(at("none.md"), at("other.md")), std::nullopt);
    // Both noted; the folder moves on disk, the note does not; then the run ends.
    EXPECT_TRUE(store->note_move(at("dir"), at("moved")));
    EXPECT_TRUE(store->note_move(at("c.md"), at("d.md")));
    // Only the folder really moves. "c.md" keeps its place although its move was noted, so the two
    // notes cover both outcomes.
    stdfs::rename(at("dir"), at("moved"));
    EXPECT_EQ(notes(), 2u);
  }
  auto store = open();
  // The disk decides: "dir" is gone and "moved" is there, so its row follows, while "c.md" is
  // still where it was and keeps its row.
  EXPECT_EQ(keys(*store, candidates, root_), (std::vector<std::string>{"moved/b.md", "c.md"}));
  EXPECT_EQ((*store->get(at("moved/b.md")))->description, "bee");
  // Counted after the reads above, so the store has had calls in which to settle the notes. The
  // one whose move never happened must go as well.
  EXPECT_EQ(notes(), 0u);

  // A move that finished forgets its note; one that failed on disk too.
  auto note = store->note_move(at("c.md"), at("d.md"));
  ASSERT_TRUE(note);
  stdfs::rename(at("c.md"), at("d.md"));
  ASSERT_TRUE(store->rename(at("c.md"), at("d.md")));
  store->forget_move(note);
  EXPECT_EQ(notes(), 0u);
  EXPECT_EQ(keys(*store, candidates, root_), (std::vector<std::string>{"moved/b.md", "d.md"}));
}

TEST_F(FsMetadataTest, LegacyFileIsImportedOnceAndSetAside) {
  // One entry with all its times, one with no times, and one with times but no text, which is not
  // worth a row.
  test::put(meta_ + "/metadata.json", R"({
    "version": 1,
    "entries": {
      "notes/a.md": {"description": "imported", "summary": null,
                     "created_at": "2020-01-02 03:04:05", "updated_at": "2021-01-01 00:00:00"},
      "only-summary.md": {"summary": "s"},
      "times-only.md": {"created_at": "2020-01-01 00:00:00"}
    }
  })");
  auto store = open();
  ASSERT_TRUE(store);
  // Imported by the first call, which needs the file.
  EXPECT_TRUE(stdfs::exists(meta_ + "/metadata.json"));
  // The first call, and so the one that imports. The file is then renamed to ".bak" instead of
  // deleted.
  auto a = store->get(at("notes/a.md"));
  EXPECT_EQ(diagnostics_.str(), "");
  EXPECT_FALSE(stdfs::exists(meta_ + "/metadata.json"));
  EXPECT_TRUE(stdfs::exists(meta_ + "/metadata.json.bak"));
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->description, "imported");
  EXPECT_EQ((*a)->created_at, "2020-01-02 03:04:05");
  EXPECT_EQ((*a)->updated_at, "2021-01-01 00:00:00");
  auto s = store->get(at("only-summary.md"));
  ASSERT_TRUE(s && *s);
  EXPECT_FALSE((*s)->description);
  // The legacy entry has no times, so the import fills in both with the same value.
  EXPECT_EQ((*s)->created_at, (*s)->updated_at);
  EXPECT_FALSE(*store->get(at("times-only.md")));

  // A new legacy file in a vault whose table has rows stays untouched.
  test::put(meta_ + "/metadata.json", R"({"entries": {"x.md": {"description": "late"}}})");
  store.reset();
  store = open();
  EXPECT_TRUE(stdfs::exists(meta_ + "/metadata.json"));
  // This get is the first call on the reopened store and would have brought in "late" if the table
  // were still empty.
  EXPECT_FALSE(*store->get(at("x.md")));
}

TEST_F(FsMetadataTest, UnparsableLegacyFileIsSetAsideWithoutEntries) {
  // The first and the last text do not parse: the last is a good object with something after it.
  // The middle one parses, since unknown fields are passed over, but has no entries. All three end
  // alike: the file is set aside and the vault can be used.
  for (const char* text : {"not json", "{\"other\": 1}", "{\"entries\": {}} trailing"}) {
    SCOPED_TRACE(text);
    // Also removes the ".bak" of the round before, which would otherwise satisfy the check below.
    stdfs::remove_all(meta_);
    test::put(meta_ + "/metadata.json", text);
    auto store = open();
    ASSERT_TRUE(store->set(at("a.md"), meta("stored")));
    EXPECT_TRUE(stdfs::exists(meta_ + "/metadata.json.bak"));
  }
  // One stream served all three rounds, so none of them left a message.
  EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(FsMetadataTest, OpenProblemsFailEveryCallInsteadOfLosingWrites) {
  // A folder where the legacy file should be cannot be read.
  stdfs::create_directories(meta_ + "/metadata.json");
  auto store = open();
  // Opening the vault reads nothing; the first call meets the problem and names it once.
  EXPECT_EQ(diagnostics_.str(), "");
  // The import has to come off before there is a table. With a database already in place, a later
  // run could take the vault for one that needs no import.
  EXPECT_FALSE(stdfs::exists(meta_ + "/metadata.db"));
  const std::string problem = "read legacy json: " + meta_ +
                              "/metadata.json is not a regular file: the vault's own folder is "
                              "left as it is";
  const std::string display = "The item metadata file could not be opened: " + problem;
  // The first call meets the problem, reports it to the stream and fails with the same text in its
  // error.
  auto set = store->set(at("a.md"), meta("never stored"));
  EXPECT_EQ(diagnostics_.str(), "FsMetadataStore init failed: " + problem + "\n");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_display(), display);
  auto got = store->get(at("a.md"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_display(), display);
  EXPECT_FALSE(store->remove(at("a.md")));
  EXPECT_FALSE(store->remove_tree(at("a.md")));
  EXPECT_FALSE(store->rename(at("a.md"), at("b.md")));
  // Still the one line from the first call: the later calls return the error without reporting it
  // again.
  EXPECT_EQ(diagnostics_.str(), "FsMetadataStore init failed: " + problem + "\n");

  // A meta folder that cannot be created.
  diagnostics_.str("");
  // Swaps the vault's own folder for a plain file of the same name, so the folder cannot be made.
  stdfs::remove_all(meta_);
  test::put(meta_, "a file in the way");
  store = open();
  EXPECT_FALSE(store->set(at("a.md"), meta("never stored")));
  // Only the start is compared, which names the step that failed; the reason after it is not fixed
  // here.
  EXPECT_TRUE(diagnostics_.str().starts_with("FsMetadataStore init failed: mkdir meta dir: "))
      << diagnostics_.str();
}

TEST(LegacyMetaFileTest, ReadsTheFileForms) {
  // A struct may be written as an object or as an array of its fields in order. In [{"a": ["d",
  // null, null, null]}] the outer array's first value is the entries, and "a" has its four fields
  // by position; with only two values it is refused. Unknown fields are passed over, but a known
  // field given twice is an error, as are a wrong type, text after the value, a byte order mark
  // and empty input.
  const struct {
    const char* text;
    size_t entries;  // when it reads
    bool reads;
  } cases[] = {
      {R"({"entries": {"a": {"summary": "s"}, "b": {}}})", 2, true},
      {R"({"other": [1, 2]})", 0, true},
      {"[]", 0, true},
      {R"([{"a": ["d", null, null, null]}])", 1, true},
      {R"({"entries": {"a": {"description": 1}}})", 0, false},
      {R"({"entries": {"a": {"summary": "x", "summary": "y"}}})", 0, false},
      {R"({"entries": {}, "entries": {}})", 0, false},
      {R"({"entries": {"a": ["d", null]}})", 0, false},
      {R"({"entries": []})", 0, false},
      {R"({} x)", 0, false},
      {"", 0, false},
      {"  \n ", 0, false},
      {"\xEF\xBB\xBF{}", 0, false},
      {"\"text\"", 0, false},
      {"null", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = legacy_meta_file_from_json(c.text);
    ASSERT_EQ(r.has_value(), c.reads) << (r ? "" : r.error());
    if (r) {
      // The count is compared only when the text reads; in the other rows the 0 means nothing.
      EXPECT_EQ(r->entries.size(), c.entries);
    }
  }

  // A key repeated among the entries is not an error, unlike a repeated field: the last one wins.
  auto twice = legacy_meta_file_from_json(
      R"({"entries": {"k": {"description": "first"}, "k": {"description": "second"}}})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->entries.at("k").description, "second");
  // Sound JSON of the wrong kind. The message has to name the type that was expected, and only
  // that part of it is checked.
  auto typed = legacy_meta_file_from_json("42");
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().find("expected struct LegacyMetaFile"), std::string::npos);
}

}  // namespace
}  // namespace quillory::storage

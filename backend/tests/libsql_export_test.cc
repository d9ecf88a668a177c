/*
 * Exercises export_to_directory, which writes a vault kept in a database out as plain folders and
 * files. The fixture opens a provider on a temporary vault, a test fills it through the provider
 * or with raw SQL, and the export goes to a target that tree_of reads back as a map, so a whole
 * folder is compared at once. The returned report or error is checked next to the disk. The
 * provider runs on a FaultyFs, which lets one test make single file operations fail.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "db_test_support.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "storage/database.h"
#include "storage/libsql_provider.h"

namespace quillory::storage {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::exec_ok;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testing::TempDir;

// Everything below `root` without following links: folders end in "/", files
// map to their bytes, links to "-> target".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  // An absent folder gives an empty map, where the iterator would throw. A test that must tell an
  // absent target from an empty one has to ask fs::exists itself.
  if (!fs::exists(root)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(entry.path(), root).string();
    // Links are tested first because is_directory looks through them: a link to a folder would
    // otherwise be recorded as a folder.
    if (entry.is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      tree[rel + "/"] = "";
    } else {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      tree[rel] = bytes.str();
    }
  }
  return tree;
}

// The braces pick the iterator-range constructor, since an iterator cannot become a single
// uint8_t. A char such as '\xff' comes out as 0xFF.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class LibsqlExportTest : public ::testing::Test {
 protected:
  // A constructor cannot use the ASSERT_ macros, which return a value-less statement; a failed
  // open is therefore reported with EXPECT_ and leaves provider_ null.
  LibsqlExportTest() {
    fs::create_directories(root_);
    auto opened = open_libsql_provider(faulty_, db_path_, std::nullopt, root_);
    EXPECT_TRUE(opened) << opened.error().to_display();
    if (opened) provider_ = std::move(*opened);
  }

  std::string at(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void write(std::string_view rel, std::string_view text) {
    auto done = provider_->write_text(at(rel), text);
    ASSERT_TRUE(done) << done.error().to_display();
  }

  // Rows written behind the provider's back, as a damaged or foreign
  // database would hold them.
  void sql(const char* statements) {
    // The connection lives only for this call, so a setting made in the statements, such as
    // foreign_keys = OFF, ends with it and does not reach the provider's own connection.
    auto conn = open_libsql_database(db_path_, std::nullopt)->connect();
    ASSERT_TRUE(conn) << conn.error();
    exec_ok(*conn, statements);
  }

  // A failed export is reported here and answered with an empty report, so the caller's own checks
  // still run and show what is on disk.
  FolderExport export_ok() {
    auto done = provider_->export_to_directory(target_);
    EXPECT_TRUE(done) << done.error();
    return done ? std::move(*done) : FolderExport{};
  }

  // Order matters: root_ and db_path_ are built from dir_, faulty_ wraps posix_, and members die
  // in reverse, so the provider closes its database before the file systems and the folder go
  // away.
  TempDir dir_;
  platform::PosixFs posix_;
  platform::FaultyFs faulty_{posix_};
  const std::string root_ = dir_.file("Notes");
  const std::string db_path_ = root_ + "/.quillory/quillory.db";
  // The target sits alone in its own folder, so anything written beside it
  // shows up.
  const std::string outside_ = dir_.file("out");
  // The fixture does not create it. A test that wants something already in the way makes the
  // folder first.
  const std::string target_ = outside_ + "/export";
  std::unique_ptr<LibsqlProvider> provider_;
};

TEST_F(LibsqlExportTest, WritesEveryFolderFileAndImage) {
  write("plan.md", "# Plan\n![shot](/_images/2025-01-31/3fa4c2b9d0e1.png \"t\")\n");
  write("work/deep/notes.md", "deep");
  write("empty.md", "");
  ASSERT_TRUE(provider_->create_dir_all(at("Empty folder")));
  // The length 3 is needed: without it the string would end at its leading zero byte and hold
  // nothing.
  ASSERT_TRUE(provider_->write_bytes(at("work/data.bin"), bytes_of(std::string("\0\xff\x01", 3))));
  // A folder moved below one made after it: its id is lower than its parent's.
  write("early/x.md", "x");
  ASSERT_TRUE(provider_->create_dir_all(at("late")));
  // "early" was stored before "late" and now sits below it. An export that went by id alone would
  // reach the child before its parent folder exists.
  ASSERT_TRUE(provider_->move_entry(at("early"), at("late")));
  // A file row without a content row has nothing to write.
  write("lost.md", "gone");
  // Only the content row goes; the row in files stays. lost.md is then missing from the expected
  // tree, from the file count and from the skipped list.
  sql("DELETE FROM file_content WHERE file_id = (SELECT id FROM files WHERE name = 'lost.md')");

  // Three images: one a note refers to, one promoted to an entry, and one that
  // nothing names.
  ASSERT_TRUE(provider_->write_blob("3FA4C2B9D0E1", bytes_of("referenced"), "image/png"));
  ASSERT_TRUE(provider_->write_blob("abcdef012345", bytes_of("promoted"), "image/webp"));
  // The 8 is the length of "promoted". The entry has no bytes of its own, so the export has to
  // fetch them from the blob store and write them at pics/.
  ASSERT_TRUE(provider_->promote_blob(at("pics/abcdef012345.webp"), "image/webp", 8));
  // Nothing gives this picture a place, so it is expected directly in _images/, named by its hash
  // with an extension taken from the content type: image/jpeg gives .jpg.
  ASSERT_TRUE(provider_->write_blob("0123456789ab", bytes_of("loose"), "image/jpeg"));
  // A reference to an image that is gone is not an error.
  write("old.md", "![](/_images/2020-01-01/deadbeef0000.png) ../_images/x/aaaaaaaaaaaa.png");

  const FolderExport report = export_ok();
  const std::map<std::string, std::string> expected = {
      {"Empty folder/", ""},
      {"_images/", ""},
      {"_images/0123456789ab.jpg", "loose"},
      {"_images/2025-01-31/", ""},
      {"_images/2025-01-31/3fa4c2b9d0e1.png", "referenced"},
      {"empty.md", ""},
      {"late/", ""},
      {"late/early/", ""},
      {"late/early/x.md", "x"},
      {"old.md", "![](/_images/2020-01-01/deadbeef0000.png) ../_images/x/aaaaaaaaaaaa.png"},
      {"pics/", ""},
      {"pics/abcdef012345.webp", "promoted"},
      {"plan.md", "# Plan\n![shot](/_images/2025-01-31/3fa4c2b9d0e1.png \"t\")\n"},
      {"work/", ""},
      {"work/data.bin", std::string("\0\xff\x01", 3)},
      {"work/deep/", ""},
      {"work/deep/notes.md", "deep"},
  };
  EXPECT_EQ(tree_of(target_), expected);
  // The one extra entry is "export/" itself: 17 entries inside it make 18 below outside_. A stray
  // file beside the target would raise the count.
  EXPECT_THAT(tree_of(outside_), SizeIs(expected.size() + 1));
  // Folders: the six folder rows and the two made only for images.
  EXPECT_EQ(report.dirs_exported, 8u);
  // Six files with content of their own (plan.md, empty.md, old.md, x.md, data.bin, notes.md) and
  // the three pictures.
  EXPECT_EQ(report.files_exported, 9u);
  EXPECT_THAT(report.skipped, IsEmpty());
}

// A picture that is both a row of the tree (a folder vault's image moved into the
// database) and a blob of the same bytes (pasted again since) goes out once, at
// the row's place; a row of that name with other bytes leaves the blob its own file.
TEST_F(LibsqlExportTest, APictureInTheTreeAndTheBlobStoreIsWrittenOnce) {
  write("plan.md", "![](/_images/2025-01-31/3fa4c2b9d0e1.png) ![](/b/0123456789ab.png)");
  // This row sits exactly where the note's reference would place the blob written next, and holds
  // the same bytes, so a single file "pic" is expected.
  ASSERT_TRUE(provider_->write_bytes(at("_images/2025-01-31/3fa4c2b9d0e1.png"), bytes_of("pic")));
  ASSERT_TRUE(provider_->write_blob("3fa4c2b9d0e1", bytes_of("pic"), "image/png"));
  ASSERT_TRUE(provider_->write_bytes(at("b/0123456789ab.png"), bytes_of("mine")));
  // Same hash in the name as the row in b/, but "other" against "mine". The row keeps its place
  // and the blob goes to _images/0123456789ab.png, so neither overwrites the other.
  ASSERT_TRUE(provider_->write_blob("0123456789ab", bytes_of("other"), "image/png"));

  export_ok();
  const std::map<std::string, std::string> expected = {
      {"_images/", ""},
      {"_images/0123456789ab.png", "other"},
      {"_images/2025-01-31/", ""},
      {"_images/2025-01-31/3fa4c2b9d0e1.png", "pic"},
      {"b/", ""},
      {"b/0123456789ab.png", "mine"},
      {"plan.md", "![](/_images/2025-01-31/3fa4c2b9d0e1.png) ![](/b/0123456789ab.png)"},
  };
  EXPECT_EQ(tree_of(target_), expected);
}

TEST_F(LibsqlExportTest, EmptyVaultWritesNothing) {
  const FolderExport report = export_ok();
  EXPECT_EQ(report.files_exported, 0u);
  EXPECT_EQ(report.dirs_exported, 0u);
  // Even the target folder is not made when there is nothing to put in it.
  EXPECT_FALSE(fs::exists(target_));

  EXPECT_THAT(provider_->export_to_directory("relative/folder").error(),
              HasSubstr("not an absolute folder path"));
}

// Into the vault's own folder every entry would be left out: an export there fails
// instead of answering an empty success, however the folder is reached.
TEST_F(LibsqlExportTest, TheDatabaseFolderCannotTakeAnExport) {
  write("plan.md", "plan");
  // A link outside the vault that leads into the own folder. Comparing path texts would let it
  // through, so the check has to see where the link goes.
  fs::create_directory_symlink(root_ + "/.quillory", dir_.file("own-link"));
  // The folder itself, a new folder in it, a detour with ".." and the link. The folder x was never
  // made, so the detour must be recognised although the system could not walk it.
  for (const std::string& target : {root_ + "/.quillory", root_ + "/.quillory/export",
                                    root_ + "/x/../.quillory/new", dir_.file("own-link/export")}) {
    SCOPED_TRACE(target);
    auto done = provider_->export_to_directory(target);
    ASSERT_FALSE(done);
    // The message repeats the path as the caller spelled it, not the resolved one.
    EXPECT_EQ(done.error(),
              "Invalid path '" + target + "': the vault's own folder cannot take an export");
  }
  EXPECT_FALSE(fs::exists(root_ + "/.quillory/export"));
  EXPECT_FALSE(fs::exists(root_ + "/.quillory/new"));
}

TEST_F(LibsqlExportTest, RowsThatWouldLeaveTheTargetAreSkipped) {
  write("fine.md", "fine");
  // An absolute name is a trap of its own: joining it to the target with std::filesystem drops the
  // target altogether. The process id keeps parallel runs from meeting in /tmp.
  const std::string escape = "/tmp/quillory-export-escape-" + std::to_string(::getpid());
  const std::string insert_escape =
      "INSERT INTO files (parent_id, kind, name, mime_type, size) VALUES (NULL, 'file', '" +
      escape +
      "', 'text/plain', 1);"
      "INSERT INTO file_content (file_id, data) VALUES (last_insert_rowid(), 'x');";
  sql(insert_escape.c_str());
  // last_insert_rowid() ties each row to the one just inserted: first up.md to the folder "..",
  // then contents to their files.
  sql("INSERT INTO files (parent_id, kind, name, size) VALUES (NULL, 'dir', '..', 0);"
      "INSERT INTO files (parent_id, kind, name, mime_type, size)"
      " VALUES (last_insert_rowid(), 'file', 'up.md', 'text/plain', 1);"
      "INSERT INTO file_content (file_id, data) VALUES (last_insert_rowid(), 'x');"
      "INSERT INTO files (parent_id, kind, name, mime_type, size)"
      " VALUES (NULL, 'file', '../x.md', 'text/plain', 1);"
      "INSERT INTO file_content (file_id, data) VALUES (last_insert_rowid(), 'x');"
      // A row below a file, and a chain of folders that loops.
      "INSERT INTO files (parent_id, kind, name, mime_type, size)"
      " VALUES ((SELECT id FROM files WHERE name = 'fine.md'), 'file', 'child.md', 'text/plain', "
      "1);"
      "INSERT INTO file_content (file_id, data) VALUES (last_insert_rowid(), 'x');"
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO files (id, parent_id, kind, name, size) VALUES (900, 901, 'dir', 'a', 0);"
      "INSERT INTO files (id, parent_id, kind, name, size) VALUES (901, 900, 'dir', 'b', 0);");

  const FolderExport report = export_ok();
  // Comparing the parent of the target also catches up.md and x.md had they landed one level up,
  // beside export/.
  EXPECT_EQ(tree_of(outside_),
            (std::map<std::string, std::string>{{"export/", ""}, {"export/fine.md", "fine"}}));
  EXPECT_FALSE(fs::exists(escape));
  // These two would appear here if the names were resolved from the vault folder instead of the
  // target.
  EXPECT_FALSE(fs::exists(dir_.file("x.md")));
  EXPECT_FALSE(fs::exists(dir_.file("up.md")));
  EXPECT_EQ(report.files_exported, 1u);
  // The absolute name, "..", up.md, "../x.md", child.md and the two folders that are each other's
  // parent. That pair hangs below no top-level row, so a walk down from the top would miss it; it
  // must still be reported.
  ASSERT_THAT(report.skipped, SizeIs(7));
  EXPECT_THAT(report.skipped[0], HasSubstr("name holds a path separator"));
  EXPECT_THAT(report.skipped[1], HasSubstr("stored name '..': not a name"));
  EXPECT_THAT(report.skipped[4], HasSubstr("below a file"));
  EXPECT_THAT(report.skipped[5], HasSubstr("loop"));
  EXPECT_THAT(report.skipped[6], HasSubstr("loop"));
}

TEST_F(LibsqlExportTest, ExportIntoTheVaultFolderLeavesTheDatabaseAlone) {
  write("note.md", "kept");
  // The provider refuses such paths; an older or foreign database may hold them.
  sql("INSERT INTO files (id, parent_id, kind, name, size) VALUES (800, NULL, 'dir', '.quillory', "
      "0);"
      "INSERT INTO files (id, parent_id, kind, name, mime_type, size)"
      " VALUES (801, 800, 'file', 'quillory.db', 'application/octet-stream', 14);"
      "INSERT INTO file_content (file_id, data) VALUES (801, 'not a database');"
      "INSERT INTO files (id, parent_id, kind, name, size) VALUES (802, 800, 'dir', 'blobs', 0);"
      "INSERT INTO files (id, parent_id, kind, name, size) VALUES (803, 802, 'dir', 'ab', 0);"
      "INSERT INTO files (id, parent_id, kind, name, mime_type, size)"
      " VALUES (804, 803, 'file', 'abababababab.bin', 'application/octet-stream', 1);"
      "INSERT INTO file_content (file_id, data) VALUES (804, 'x');");
  // Taken before the export and compared after it. Had the stored quillory.db been written over
  // the real one, the file would be 14 bytes long.
  const auto db_bytes = fs::file_size(db_path_);

  // The vault folder itself is a valid target, unlike .quillory: only the rows that lead into the
  // own folder are left out.
  auto done = provider_->export_to_directory(root_ + "/");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->files_exported, 1u);
  // A refused folder does not hide what is below it: the five rows are reported one by one,
  // parents before children.
  EXPECT_THAT(done->skipped, ElementsAre(HasSubstr("/.quillory: it would write into"),
                                         HasSubstr("/.quillory/quillory.db: it would write into"),
                                         HasSubstr("/.quillory/blobs: it would write into"),
                                         HasSubstr("/.quillory/blobs/ab: it would write into"),
                                         HasSubstr("/.quillory/blobs/ab/abababababab.bin")));
  EXPECT_EQ(tree_of(root_)["note.md"], "kept");
  EXPECT_EQ(fs::file_size(db_path_), db_bytes);
  // Reading through the same provider shows that the database still works after the export.
  EXPECT_EQ(*provider_->read_text(at("note.md")), "kept");
}

TEST_F(LibsqlExportTest, SymbolicLinksInTheTargetAreNotFollowed) {
  write("linked/a.md", "a");
  write("note.md", "new");
  write("kept.md", "new kept");
  const std::string elsewhere = dir_.file("elsewhere");
  fs::create_directories(elsewhere);
  { std::ofstream(elsewhere + "/note.md") << "theirs"; }
  fs::create_directories(target_);
  // One link stands where a folder has to go and one where a file has to go. Following the first
  // would create a.md in elsewhere; following the second would overwrite "theirs".
  fs::create_directory_symlink(elsewhere, target_ + "/linked");
  fs::create_symlink(elsewhere + "/note.md", target_ + "/note.md");
  {
    std::ofstream(target_ + "/kept.md") << "old";
    std::ofstream(target_ + "/unrelated.txt") << "stays";
  }

  const FolderExport report = export_ok();
  EXPECT_EQ(tree_of(elsewhere), (std::map<std::string, std::string>{{"note.md", "theirs"}}));
  // A plain file in the way is replaced, and a file the vault knows nothing of is left as it was.
  EXPECT_EQ(tree_of(target_)["kept.md"], "new kept");
  EXPECT_EQ(tree_of(target_)["unrelated.txt"], "stays");
  EXPECT_THAT(report.skipped, ElementsAre("/linked: a symbolic link is in the way",
                                          "/linked/a.md: a symbolic link is in the way",
                                          "/note.md: a symbolic link is in the way"));
}

TEST_F(LibsqlExportTest, FailedWritesAreReportedAfterTheRestIsWritten) {
  write("a.md", "a");
  write("b.md", "b");
  write("c.md", "c");
  // The writes above went through the same FaultyFs. The reset comes before the fault is set so
  // that write number 1 is the export's first, which is a.md.
  faulty_.reset();
  faulty_.fail_nth(platform::FsOp::kWrite, 1, ENOSPC);
  auto done = provider_->export_to_directory(target_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not export /a.md: " + platform::errno_text(ENOSPC));
  // No torn file is left; the others are written.
  EXPECT_EQ(tree_of(target_), (std::map<std::string, std::string>{{"b.md", "b"}, {"c.md", "c"}}));

  // A file that is replaced keeps its old text when the replacement fails.
  faulty_.fail_always(platform::FsOp::kRename, EIO);
  // a.md is missing from the target and goes in without a rename, so it succeeds this time. b.md
  // and c.md exist, are replaced by rename and fail: the error names the first and counts the
  // other.
  done = provider_->export_to_directory(target_);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "Could not export /b.md: " + platform::errno_text(EIO) + " (and 1 more)");
  // Comparing the whole tree also shows that the failed replacements left no temporary files
  // behind.
  EXPECT_EQ(tree_of(target_),
            (std::map<std::string, std::string>{{"a.md", "a"}, {"b.md", "b"}, {"c.md", "c"}}));
}

}  // namespace
}  // namespace quillory::storage

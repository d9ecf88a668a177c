#include "vault/storage_mode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "db_test_support.h"
#include "ipc/value_writer.h"
#include "locked_vault.h"
#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"
#include "test_files.h"
#include "vault/lock_commands.h"
#include "vault/settings_commands.h"

namespace quillory::vault {
namespace {

namespace fs = std::filesystem;
using storage::testing::TempDir;

// Bytes that no text reading would keep: a NUL, invalid UTF-8 and a line end.
constexpr std::string_view kPng("\x89PNG\r\n\x1a\n\0\xff\xfe end", 16);

// Pictures of every type at the places a vault has them, in any letter case.
const std::pair<std::string, std::string> kPictures[] = {
    {"/_images/2024-05-01/0123456789abcdef.png", std::string(kPng)},
    {"/notes/photo.JPG", "\xff\xd8\xff\xe0 jpeg"},
    {"/notes/old.jpeg", "\xff\xd8 jpeg"},
    {"/notes/anim.gif", "GIF89a"},
    {"/notes/sketch.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
    {"/notes/scan.bmp", "BM\0\0"},
    {"/pictures only/wide.webp", "RIFF\0\0\0\0WEBP"},
};

class FsToDbMigrationTest : public ::testing::Test {
 protected:
  FsToDbMigrationTest() : vault_(dir_.file("My Vault")), storage_(nullptr) {
    test::put(vault_ + "/root.md", "# Root");
    test::put(vault_ + "/notes/one.md", "one");
    test::put(vault_ + "/notes/plain.txt", "not a note");
    test::put(vault_ + "/notes/UPPER.MD", "capitals");
    test::put(vault_ + "/notes/bad.md", "\xff\xfe");
    test::put(vault_ + "/notes/old.md.bak", "old");
    test::put(vault_ + "/archive.bak/kept.md", "kept");
    test::put(vault_ + "/.quillory/hidden.md", "hidden");
    for (const auto& [path, bytes] : kPictures) test::put(vault_ + path, bytes);
    test::put(vault_ + "/notes/report.pdf", "%PDF-1.4");
    test::put(vault_ + "/notes/archive.png.zip", "PK");
    test::put(vault_ + "/.quillory/blobs/0123456789abcdef.png", kPng);
    std::ostringstream diag;
    EXPECT_TRUE(storage_.replace(storage::open_fs_provider(vault_, posix_, diag)));
  }

  std::unique_ptr<storage::LibsqlProvider> open_db(std::optional<std::string> passphrase) {
    auto db = storage::open_libsql_provider(posix_, db_path(), std::move(passphrase), vault_);
    EXPECT_TRUE(db) << db.error().to_display();
    return db ? std::move(*db) : nullptr;
  }

  std::string db_path() const { return vault_ + "/.quillory/quillory.db"; }

  // Migrates the folder vault, made the active one again first: each migration
  // leaves its database in use.
  std::expected<DbMigrationSummary, std::string> migrate(std::optional<std::string> passphrase,
                                                         platform::Fs* fs = nullptr) {
    std::ostringstream diag;
    EXPECT_TRUE(storage_.replace(storage::open_fs_provider(vault_, posix_, diag)));
    db_state_.lock().value()->db_path.reset();
    return migrate_fs_to_db(fs ? *fs : posix_, storage_, lock_state_, db_state_,
                            std::move(passphrase), false);
  }

  std::string settings() const { return test::slurp(vault_ + "/.quillory/settings.json"); }

  // What the migration left in the hidden folder under its working name.
  std::vector<std::string> temp_leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(vault_ + "/.quillory")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("quillory.db.migrating")) names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
  platform::PosixFs posix_;
  std::string vault_;
  storage::AppStorage storage_;
  storage::LockStateManager lock_state_{{}};
  storage::DbState db_state_{{vault_, std::nullopt, std::nullopt, false}};
  PassphraseTries tries_;
};

TEST_F(FsToDbMigrationTest, CopiesFoldersNotesAndPicturesOnly) {
  auto summary = migrate(std::nullopt);
  ASSERT_TRUE(summary) << summary.error();
  // root, notes, _images, _images/2024-05-01, "pictures only" (archive.bak is not
  // handed over itself); root.md, one.md, kept.md and the seven pictures.
  EXPECT_EQ(*ipc::encode_compact(*summary), R"({"files_imported":10,"dirs_imported":5})");
  auto db = open_db(std::nullopt);
  EXPECT_EQ(*db->read_text(vault_ + "/notes/one.md"), "one");
  EXPECT_EQ(*db->read_text(vault_ + "/archive.bak/kept.md"), "kept");
  for (const auto& [path, bytes] : kPictures) {
    auto stored = db->read_bytes(vault_ + path);
    ASSERT_TRUE(stored) << path << ": " << stored.error().to_display();
    EXPECT_EQ(std::string(stored->begin(), stored->end()), bytes) << path;
  }
  for (const char* left : {"/notes/plain.txt", "/notes/UPPER.MD", "/notes/bad.md",
                           "/notes/report.pdf", "/notes/archive.png.zip"}) {
    auto found = db->is_file(vault_ + left);
    ASSERT_TRUE(found) << left << ": " << found.error().to_display();
    EXPECT_FALSE(*found) << left;
  }
  // The own folder is no content, so the database refuses to be asked about it (the
  // count above shows nothing of it was copied).
  for (const char* own : {"/.quillory/hidden.md", "/.quillory/blobs/0123456789abcdef.png"}) {
    EXPECT_FALSE(db->is_file(vault_ + own)) << own;
  }
  EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});

  // The database serves the vault at once, open and unlocked, and the settings say so.
  auto active = std::dynamic_pointer_cast<const storage::LibsqlProvider>(*storage_.current());
  ASSERT_TRUE(active);
  EXPECT_EQ(active->db_path(), db_path());
  EXPECT_TRUE((*db_state_.lock())->open);
  EXPECT_EQ((*db_state_.lock())->db_path, db_path());
  EXPECT_FALSE(lock_state_.lock_state_get().is_locked);
  EXPECT_FALSE(lock_state_.lock_state_get().encryption_enabled);
  EXPECT_EQ(settings(), R"({"encryptionEnabled":false,"storageBackend":"libsql"})");

  // Back out to folders, every picture comes out as it went in.
  const std::string out = dir_.file("out");
  auto exported = db->export_to_directory(out);
  ASSERT_TRUE(exported) << exported.error();
  EXPECT_EQ(exported->files_exported, 10u);
  for (const auto& [path, bytes] : kPictures) EXPECT_EQ(test::slurp(out + path), bytes) << path;

  // What is written after the move goes into the database.
  EXPECT_TRUE(active->write_text(vault_ + "/after.md", "typed after the move"));
  EXPECT_EQ(*db->read_text(vault_ + "/after.md"), "typed after the move");
  EXPECT_FALSE(fs::exists(vault_ + "/after.md"));
}

// A folder's notes are read side by side a run at a time, large ones in their turn:
// across runs, with a folder among the notes and a note past the read-ahead size,
// every note arrives whole, and one that is not UTF-8 still stays out.
TEST_F(FsToDbMigrationTest, ManyNotesOfOneFolderArriveWholeWhateverTheirRunsAndSizes) {
  for (int i = 0; i < 150; ++i) {
    test::put(vault_ + "/many/n" + std::to_string(i) + ".md", "note " + std::to_string(i));
  }
  test::put(vault_ + "/many/sub/inner.md", "inner");
  const std::string large(size_t{3} << 20, 'x');
  test::put(vault_ + "/many/large.md", large);
  test::put(vault_ + "/many/bad.md", "\xff");
  auto summary = migrate(std::nullopt);
  ASSERT_TRUE(summary) << summary.error();
  auto db = open_db(std::nullopt);
  for (int i = 0; i < 150; ++i) {
    const std::string path = vault_ + "/many/n" + std::to_string(i) + ".md";
    auto text = db->read_text(path);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(*text, "note " + std::to_string(i));
  }
  EXPECT_EQ(*db->read_text(vault_ + "/many/sub/inner.md"), "inner");
  EXPECT_EQ(*db->read_text(vault_ + "/many/large.md"), large);
  EXPECT_FALSE(*db->is_file(vault_ + "/many/bad.md"));
}

TEST_F(FsToDbMigrationTest, EncryptedMigrationNeedsTheKeyAndKeepsTheOldDatabase) {
  ASSERT_TRUE(migrate(std::nullopt));
  ASSERT_TRUE(migrate("pw"));
  auto wrong = storage::open_libsql_provider(posix_, db_path(), "px", vault_);
  EXPECT_FALSE(wrong);
  // Open as unlock_db leaves it: only the same passphrase unlocks it again.
  EXPECT_EQ(settings(), R"({"encryptionEnabled":true,"storageBackend":"libsql"})");
  EXPECT_EQ(lock_state_.lock_state_get().encryption_enabled, true);
  EXPECT_FALSE(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "px"));
  EXPECT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw"));
  EXPECT_EQ(*open_db("pw")->read_text(vault_ + "/root.md"), "# Root");
  // The first (plain) database was set aside, not deleted.
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(vault_ + "/.quillory/backups")) {
    kept += e.path().filename().string().starts_with("quillory-replaced-");
  }
  EXPECT_GE(kept, 1u);
}

TEST_F(FsToDbMigrationTest, EmptyPassphraseIsRefusedBeforeAnythingChanges) {
  auto r = migrate("");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("empty passphrase"), std::string::npos);
  EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(FsToDbMigrationTest, FailedWriteIsReportedAndTheOldDatabaseStays) {
  ASSERT_TRUE(migrate(std::nullopt));
  // The database reads "\\" as a separator, so this note would have to live below
  // the note "root.md": its row cannot be written.
  test::put(vault_ + "/root.md\\under.md", "text");
  auto r = migrate("pw");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("could not be written"), std::string::npos) << r.error();
  // Still the first, unencrypted database, and no leftovers; the folder serves on.
  EXPECT_EQ(*open_db(std::nullopt)->read_text(vault_ + "/notes/one.md"), "one");
  EXPECT_TRUE(std::dynamic_pointer_cast<const storage::FsProvider>(*storage_.current()));
  EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(vault_ + "/.quillory/backups"));
}

TEST_F(FsToDbMigrationTest, UnsyncedDatabaseIsNotPutInPlace) {
  ASSERT_TRUE(migrate(std::nullopt));
  test::put(vault_ + "/later.md", "later");
  platform::FaultyFs faulty(posix_);
  faulty.fail_always(platform::FsOp::kSync, EIO);
  auto r = migrate(std::nullopt, &faulty);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Input/output error"), std::string::npos) << r.error();
  auto db = open_db(std::nullopt);
  EXPECT_FALSE(*db->is_file(vault_ + "/later.md"));
  EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(vault_ + "/.quillory/backups"));
}

// Everything of the hidden folder that a failed move must leave as it was, byte for
// byte: the database, its companions, the settings and what the backups hold.
std::map<std::string, std::string> hidden_folder(const std::string& vault) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(vault + "/.quillory")) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().string().substr(vault.size());
    if (rel.starts_with("/.quillory/blobs/")) continue;  // the pictures' store is not moved
    files[rel] = test::slurp(e.path().string());
  }
  return files;
}

TEST_F(FsToDbMigrationTest, AFailedRenameLinkOrWriteAtAnyStepLeavesTheVaultAsItWas) {
  ASSERT_TRUE(migrate("pw"));
  const std::string kOldShm = "the old database's shared memory";
  struct Fault {
    const char* what;
    platform::FsOp op;
    bool no_links;  // a file system without hard links or exchange renames
  };
  const Fault faults[] = {
      {"rename", platform::FsOp::kRename, false},
      {"hard link", platform::FsOp::kHardLink, false},
      {"write", platform::FsOp::kWrite, false},
      {"rename without links", platform::FsOp::kRename, true},
  };
  for (const Fault& f : faults) {
    const std::string note = vault_ + "/later " + f.what + ".md";
    test::put(note, "later");
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(f.what) + " number " + std::to_string(n));
      ASSERT_LT(n, 40) << "the move never got through";
      std::ostringstream diag;
      ASSERT_TRUE(storage_.replace(storage::open_fs_provider(vault_, posix_, diag)));
      db_state_.lock().value()->db_path.reset();
      db_state_.lock().value()->open = false;
      // A log companion left by an earlier run goes with the database it belongs to.
      test::put(db_path() + "-shm", kOldShm);
      const auto before = hidden_folder(vault_);
      platform::FaultyFs faulty(posix_);
      if (f.no_links) faulty.fail_always(platform::FsOp::kHardLink, EPERM);
      faulty.fail_nth(f.op, n, EIO);
      auto r = migrate_fs_to_db(faulty, storage_, lock_state_, db_state_, "pw", false);
      if (r) {
        // Past the last step of its kind: the move went through.
        EXPECT_EQ(*(*storage_.current())->read_text(note), "later");
        EXPECT_NE(test::slurp(db_path() + "-shm"), kOldShm);
        break;
      }
      EXPECT_EQ(hidden_folder(vault_), before) << r.error();
      EXPECT_TRUE(std::dynamic_pointer_cast<const storage::FsProvider>(*storage_.current()));
      EXPECT_FALSE((*db_state_.lock())->open);
      EXPECT_EQ(temp_leftovers(), std::vector<std::string>{});
      // The database in place is the one that was there, whole.
      fs::remove(db_path() + "-shm");
      EXPECT_FALSE(*open_db("pw")->is_file(note));
    }
  }
  size_t kept = 0;
  for (const auto& e : fs::directory_iterator(vault_ + "/.quillory/backups")) {
    kept += e.path().filename().string().starts_with("quillory-replaced-") &&
            e.path().string().ends_with(".db");
  }
  EXPECT_EQ(kept, std::size(faults));
}

TEST(ResetToFilesystemTest, SetsTheDatabaseAside) {
  TempDir dir;
  platform::PosixFs posix;
  const std::string vault = dir.file("v");
  test::put(vault + "/.quillory/quillory.db", "db");
  test::put(vault + "/.quillory/quillory.db-wal", "wal");
  test::put(vault + "/.quillory/settings.json", R"({"storageBackend":"libsql","x":1})");
  storage::DbState db_state({vault, vault + "/.quillory/quillory.db", std::nullopt, false});
  ASSERT_TRUE(reset_to_filesystem(posix, db_state));
  EXPECT_FALSE(fs::exists(vault + "/.quillory/quillory.db"));
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(vault + "/.quillory/backups")) {
    kept.push_back(test::slurp(e.path().string()));
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"db", "wal"}));
  EXPECT_EQ(test::slurp(vault + "/.quillory/settings.json"),
            R"({"encryptionEnabled":false,"storageBackend":"filesystem","x":1})");
}

// A folder vault whose settings are switched to the database it already has: the
// database is in use at once, with the right passphrase only.
class ExistingDatabaseTest : public testing::LockedVaultTest {};

TEST_F(ExistingDatabaseTest, UsingItMakesItTheVaultInUseAtOnce) {
  lock_state_.reset({});
  db_state_.lock().value()->db_path.reset();
  // Wrong passphrases are counted as the lock screen's are: the fifth says so.
  for (int n = 1; n <= 5; ++n) {
    auto wrong = use_existing_db(posix_, storage_, lock_state_, db_state_, tries_, "px", true);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().code(), "wrong_passphrase");
    EXPECT_EQ(wrong.error().to_display(),
              n < 5 ? "Incorrect passphrase"
                    : "Incorrect passphrase (5 wrong in a row: the next one is checked after 1 s)");
  }
  EXPECT_TRUE(std::dynamic_pointer_cast<const storage::FsProvider>(*storage_.current()));
  EXPECT_FALSE(fs::exists(vault_ + "/.quillory/settings.json"));

  ASSERT_TRUE(use_existing_db(posix_, storage_, lock_state_, db_state_, tries_, "pw", true));
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/a.md"), "alpha");
  EXPECT_EQ(test::slurp(vault_ + "/.quillory/settings.json"),
            R"({"encryptionEnabled":true,"storageBackend":"libsql"})");
  EXPECT_FALSE(lock_state_.lock_state_get().is_locked);
  EXPECT_TRUE(lock_state_.lock_state_get().encryption_enabled);
  EXPECT_EQ((*db_state_.lock())->db_path, db_path_);
  auto again = use_existing_db(posix_, storage_, lock_state_, db_state_, tries_, "pw", true);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_display(), "The vault is already stored in its database");
}

// The folder was edited after the database last wrote: using the database shows
// what it would lose, and brings it in unless the user keeps the database as it is.
TEST_F(ExistingDatabaseTest, FolderNotesNewerThanTheDatabaseAreListedAndBroughtIn) {
  lock_state_.reset({});
  db_state_.lock().value()->db_path.reset();
  {
    auto db = storage::open_libsql_provider(posix_, db_path_, "pw", vault_);
    ASSERT_TRUE(db) << db.error().to_display();
    ASSERT_TRUE((*db)->write_text(vault_ + "/same.md", "same"));
    ASSERT_TRUE((*db)->write_text(vault_ + "/db newer.md", "edited in the database"));
  }
  test::put(vault_ + "/a.md", "alpha, edited in the folder");
  test::put(vault_ + "/same.md", "same");
  test::put(vault_ + "/db newer.md", "the folder's older copy");
  fs::last_write_time(vault_ + "/db newer.md",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  test::put(vault_ + "/notes/new.md", "only in the folder");
  test::put(vault_ + "/notes/photo.png", std::string(kPng));

  auto wrong = compare_existing_db(posix_, storage_, tries_, "px");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "wrong_passphrase");
  auto found = compare_existing_db(posix_, storage_, tries_, "pw");
  ASSERT_TRUE(found) << found.error().to_display();
  EXPECT_EQ(*ipc::encode_compact(*found),
            R"({"changed":["a.md"],"missing":["notes/new.md","notes/photo.png"]})");
  // Nothing was used or written by the comparison.
  EXPECT_TRUE(std::dynamic_pointer_cast<const storage::FsProvider>(*storage_.current()));
  EXPECT_FALSE(fs::exists(vault_ + "/.quillory/settings.json"));

  // Kept as it is, the database serves its own text; the folder's copies stay.
  ASSERT_TRUE(use_existing_db(posix_, storage_, lock_state_, db_state_, tries_, "pw", false));
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/a.md"), "alpha");
  EXPECT_FALSE(*(*storage_.current())->is_file(vault_ + "/notes/new.md"));
  EXPECT_EQ(test::slurp(vault_ + "/a.md"), "alpha, edited in the folder");

  // Brought in, the database holds the folder's newer notes and keeps its own newer one.
  std::ostringstream diag;
  ASSERT_TRUE(storage_.replace(storage::open_fs_provider(vault_, posix_, diag)));
  db_state_.lock().value()->db_path.reset();
  ASSERT_TRUE(use_existing_db(posix_, storage_, lock_state_, db_state_, tries_, "pw", true));
  const auto db = *storage_.current();
  EXPECT_EQ(*db->read_text(vault_ + "/a.md"), "alpha, edited in the folder");
  EXPECT_EQ(*db->read_text(vault_ + "/notes/new.md"), "only in the folder");
  auto photo = db->read_bytes(vault_ + "/notes/photo.png");
  ASSERT_TRUE(photo);
  EXPECT_EQ(std::string(photo->begin(), photo->end()), kPng);
  EXPECT_EQ(*db->read_text(vault_ + "/db newer.md"), "edited in the database");
  auto left = compare_existing_db(posix_, storage_, tries_, "pw");
  ASSERT_FALSE(left);  // the database serves the vault now
}

// The encrypted vault after its unlock: the database provider is active and only a
// digest of the passphrase is kept.
class UnlockedVaultTest : public testing::LockedVaultTest {
 protected:
  UnlockedVaultTest() {
    auto unlocked = unlock_db(posix_, storage_, lock_state_, db_state_, tries_, "pw");
    EXPECT_TRUE(unlocked) << unlocked.error().to_display();
    auto db = *storage_.current();
    EXPECT_TRUE(db->write_text(vault_ + "/a/b/deep.md", "deep"));
    EXPECT_TRUE(db->create_dir_all(vault_ + "/empty"));
  }

  TempDir out_dir_;
};

TEST_F(UnlockedVaultTest, ExportWritesTheVaultThroughTheOpenDatabase) {
  const auto before = *storage_.current();
  const std::string target = out_dir_.file("out");
  auto summary = export_db_to_fs(storage_, db_state_, target);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_EQ(*ipc::encode_compact(*summary), R"({"files_exported":2,"dirs_exported":3})");
  EXPECT_EQ(test::slurp(target + "/a.md"), "alpha");
  EXPECT_EQ(test::slurp(target + "/a/b/deep.md"), "deep");
  EXPECT_TRUE(fs::is_directory(target + "/empty"));

  // The same provider still serves the vault from the same, checkpointed file.
  EXPECT_EQ(*storage_.current(), before);
  EXPECT_TRUE((*db_state_.lock())->open);
  EXPECT_EQ(*before->read_text(vault_ + "/a.md"), "alpha");
  EXPECT_EQ(fs::file_size(db_path_ + "-wal"), 0u);
}

TEST_F(UnlockedVaultTest, MigrationIsRefusedWhileTheDatabaseServesTheVault) {
  auto r = migrate_fs_to_db(posix_, storage_, lock_state_, db_state_, "pw", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "The vault is already stored in its database: only a folder vault can be migrated");
  EXPECT_EQ(*(*storage_.current())->read_text(vault_ + "/a/b/deep.md"), "deep");
  for (const auto& e : fs::directory_iterator(vault_ + "/.quillory/backups")) {
    EXPECT_FALSE(e.path().filename().string().starts_with("quillory-replaced-"));
  }
}

// Back to plain files: the database's notes are written into the vault folder
// first (the plan names the files that change), and only then do the settings and
// the active provider change; a failed export leaves the database in use.
TEST_F(UnlockedVaultTest, MovingBackToTheFolderWritesTheNotesBeforeTheSettingChanges) {
  test::put(vault_ + "/a.md", "alpha from before the move");
  test::put(vault_ + "/a/b/deep.md", "deep");
  test::put(vault_ + "/.quillory/settings.json",
            R"({"storageBackend":"libsql","encryptionEnabled":true,"x":1})");
  auto plan = plan_db_to_fs(storage_, db_state_);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*ipc::encode_compact(*plan), R"({"files":2,"replaced":["a.md"]})");
  EXPECT_EQ(test::slurp(vault_ + "/a.md"), "alpha from before the move");

  const BackendOpeners openers = default_backend_openers(posix_);
  fs::create_directories(vault_ + "/empty/in the way");
  fs::remove_all(vault_ + "/empty");
  test::put(vault_ + "/empty", "a file where the database has a folder");
  auto failed = move_db_to_fs(posix_, storage_, lock_state_, db_state_, openers);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(std::dynamic_pointer_cast<const storage::LibsqlProvider>(*storage_.current()));
  EXPECT_EQ(test::slurp(vault_ + "/.quillory/settings.json"),
            R"({"storageBackend":"libsql","encryptionEnabled":true,"x":1})");

  fs::remove(vault_ + "/empty");
  auto moved = move_db_to_fs(posix_, storage_, lock_state_, db_state_, openers);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(test::slurp(vault_ + "/a.md"), "alpha");
  EXPECT_TRUE(fs::is_directory(vault_ + "/empty"));
  auto folder = std::dynamic_pointer_cast<const storage::FsProvider>(*storage_.current());
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder->read_text(vault_ + "/a/b/deep.md"), "deep");
  EXPECT_EQ(test::slurp(vault_ + "/.quillory/settings.json"),
            R"({"encryptionEnabled":false,"storageBackend":"filesystem","x":1})");
  EXPECT_EQ((*db_state_.lock())->db_path, std::nullopt);
  EXPECT_FALSE(lock_state_.lock_state_get().is_locked);
  EXPECT_TRUE(fs::exists(db_path_));
}

TEST_F(UnlockedVaultTest, ExportRefusesWithoutTheVaultsOpenDatabase) {
  const std::string target = out_dir_.file("out");
  const std::string not_open = "Database is not initialized or not in DB mode.";
  struct Case {
    const char* what;
    storage::DbStateData state;
    bool folder_backend_active;
    std::string error;
  };
  const Case cases[] = {
      {"database not open", {vault_, db_path_, std::nullopt, false}, false, not_open},
      {"no database path",
       {vault_, std::nullopt, std::nullopt, true},
       false,
       "No DB path configured"},
      {"another database is open",
       {vault_, dir_.file("other.db"), std::nullopt, true},
       false,
       not_open},
      {"folder backend active", {vault_, db_path_, std::nullopt, true}, true, not_open},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage::DbState state(c.state);
    storage::AppStorage storage(*storage_.current());
    if (c.folder_backend_active) {
      std::ostringstream diag;
      ASSERT_TRUE(storage.replace(storage::open_fs_provider(vault_, posix_, diag)));
    }
    auto r = export_db_to_fs(storage, state, target);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(target));

  // The export's own failure comes back unchanged.
  auto relative = export_db_to_fs(storage_, db_state_, "out");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "Invalid path 'out': not an absolute folder path");
}

}  // namespace
}  // namespace quillory::vault

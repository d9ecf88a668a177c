// What every storage backend must do alike, whatever it keeps the vault in: the
// same file-command scenarios run against each backend in kBackends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include "db_test_support.h"
#include "platform/posix_fs.h"
#include "storage/fs_provider.h"
#include "storage/libsql_provider.h"
#include "test_files.h"

namespace quillory::storage {
namespace {

using testing::TempDir;
using ::testing::UnorderedElementsAre;

// One parameter of the suites below: each of their tests runs once per Backend, on a provider made
// by `open`.
struct Backend {
  const char* name;
  // A provider serving the (existing, empty) vault folder `root`.
  std::function<ProviderHandle(platform::Fs& fs, const std::string& root)> open;
  // The folder backend hands on the system's own error (Io) for what the system
  // refuses, where the database backend names the problem.
  bool system_errors = false;
};

// Keeps the vault in an unencrypted database (no passphrase is given) inside the vault's own
// folder.
const Backend kLibsql = {"libsql", [](platform::Fs& fs, const std::string& root) -> ProviderHandle {
                           auto opened = open_libsql_provider(fs, root + "/.quillory/quillory.db",
                                                              std::nullopt, root);
                           // The streamed part is evaluated only when the check fails, so error()
                           // is not touched after a successful open.
                           EXPECT_TRUE(opened) << opened.error();
                           // A failed open becomes a null handle, which SetUp turns into the end
                           // of that test.
                           return opened ? ProviderHandle(std::move(*opened)) : nullptr;
                         }};
// The final `true` sets system_errors, so rows marked system_refuses expect kIo from this backend.
const Backend kFilesystem = {"filesystem",
                             [](platform::Fs& fs, const std::string& root) -> ProviderHandle {
                               return open_fs_provider(root, fs, std::cerr);
                             },
                             true};

// Has to follow the two constants it copies, since objects of one source file are initialised in
// order of definition. A backend added here runs through both suites.
const Backend kBackends[] = {kLibsql, kFilesystem};

// Gives each test a new vault in a subfolder of a temporary folder. The level above the vault lets
// tests put files beside it and check that the provider does not reach them.
class StorageContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_);
    provider_ = GetParam().open(fs_, root_);
    // A fatal failure in SetUp keeps the test body from running, so tests can use provider_
    // without checking it.
    ASSERT_TRUE(provider_);
  }

  // Joins without tidying the path, so spellings such as "keep/.." reach the provider as written.
  std::string at(std::string_view rel) const { return root_ + "/" + std::string(rel); }

  void write(std::string_view rel, std::string_view text) {
    auto done = provider_->write_text(at(rel), text);
    // ASSERT leaves only this helper: the test is marked failed but carries on after the call.
    ASSERT_TRUE(done) << done.error().to_display();
  }

  // The names in a folder; at the root, without the vault's own folder, which the
  // folder backend keeps there and the database backend has no need of.
  std::vector<std::string> names(std::string_view rel) {
    std::vector<std::string> out;
    // An empty `rel` means the root, passed without the trailing slash that at("") would add.
    auto listing = provider_->list_directory(rel.empty() ? root_ : at(rel));
    EXPECT_TRUE(listing) << listing.error().to_display();
    if (listing) {
      for (const auto& e : listing->files) out.push_back(e.file_name);
    }
    if (rel.empty()) std::erase(out, ".quillory");
    return out;
  }

  // The order of these members matters: root_ is computed from dir_, and provider_, declared last,
  // is destroyed before the fs_ it was opened with.
  TempDir dir_;
  platform::PosixFs fs_;
  const std::string root_ = dir_.file("vault");
  ProviderHandle provider_;
};

TEST_P(StorageContractTest, WriteThenReadTextAndBytes) {
  // Nobody created "work" beforehand: a write makes the missing parent folders itself.
  write("work/plan.md", "the plan");
  EXPECT_EQ(*provider_->read_text(at("work/plan.md")), "the plan");
  // Holds a NUL and 255, which is never valid in UTF-8, so bytes handled as text would not come
  // back the same.
  const std::vector<uint8_t> bytes = {0, 1, 2, 255};
  ASSERT_TRUE(provider_->write_bytes(at("work/pic.png"), bytes));
  EXPECT_EQ(*provider_->read_bytes(at("work/pic.png")), bytes);
  write("work/plan.md", "new plan");
  EXPECT_EQ(*provider_->read_text(at("work/plan.md")), "new plan");
  EXPECT_TRUE(*provider_->is_file(at("work/plan.md")));
  // A folder and a missing path both give a plain false, not an error; the dereference relies on
  // that.
  EXPECT_FALSE(*provider_->is_file(at("work")));
  EXPECT_FALSE(*provider_->is_file(at("missing.md")));
  // plan.md was written twice but is listed once, since the second write replaced the first.
  EXPECT_THAT(names("work"), UnorderedElementsAre("plan.md", "pic.png"));
}

TEST_P(StorageContractTest, ListingDescribesEntries) {
  write("work/plan.md", "12345");
  // Makes "sub" and "deeper" in one call. Only "sub" may appear in the listing of "work", hence
  // two entries and not three.
  ASSERT_TRUE(provider_->create_dir_all(at("work/sub/deeper")));
  // The entries alone describe the same entries, with no text.
  for (const bool texts : {true, false}) {
    SCOPED_TRACE(texts ? "list_directory" : "list_entries");
    auto listing =
        texts ? provider_->list_directory(at("work")) : provider_->list_entries(at("work"));
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->files.size(), 2u);
    for (const FileEntry& e : listing->files) {
      SCOPED_TRACE(e.file_name);
      EXPECT_EQ(e.file_path, at("work/" + e.file_name));
      EXPECT_EQ(e.is_dir, e.file_name == "sub");
      EXPECT_EQ(e.is_file, e.file_name == "plan.md");
      // "12345" is five bytes. The size is compared for files alone, and list_entries has to
      // report it although it leaves the text out.
      if (e.is_file) {
        EXPECT_EQ(e.size, 5u);
      }
      if (!texts) {
        EXPECT_EQ(e.file_text, "");
      }
    }
  }
  // A missing folder is an error, so callers can tell it from an empty one.
  EXPECT_FALSE(provider_->list_entries(at("nowhere")));
}

// "notes" and "Notes" differ only in letter case and must stay two folders, so the folder backend
// needs a case-sensitive file system here. Renaming the first takes its whole subtree along and
// leaves the second alone.
TEST_P(StorageContractTest, RenameMoveAndDelete) {
  write("notes/sub/b.md", "b");
  write("Notes/x.md", "x");
  // The second argument is a bare name, not a path: the entry stays in its parent folder.
  ASSERT_TRUE(provider_->rename_entry(at("notes"), "archive"));
  EXPECT_EQ(*provider_->read_text(at("archive/sub/b.md")), "b");
  EXPECT_EQ(*provider_->read_text(at("Notes/x.md")), "x");

  // Here the second argument is the receiving folder and the entry keeps its name, so
  // "archive/sub" becomes "Notes/sub".
  ASSERT_TRUE(provider_->move_entry(at("archive/sub"), at("Notes")));
  EXPECT_EQ(*provider_->read_text(at("Notes/sub/b.md")), "b");
  // Moving out the last child leaves the folder in place, empty; it is still listed at the root
  // below.
  EXPECT_THAT(names("archive"), ::testing::IsEmpty());

  ASSERT_TRUE(provider_->delete_dir_all(at("Notes")));
  EXPECT_THAT(names(""), UnorderedElementsAre("archive"));
  ASSERT_TRUE(provider_->create_dir_all(at("archive/again")));
  write("archive/again/c.md", "c");
  ASSERT_TRUE(provider_->remove_file(at("archive/again/c.md")));
  EXPECT_FALSE(*provider_->is_file(at("archive/again/c.md")));
}

TEST_P(StorageContractTest, MetadataFollowsRenames) {
  write("a/b.md", "b");
  ASSERT_TRUE(provider_->set_item_metadata(at("a/b.md"), {"desc", "sum", {}, {}}));
  // Renames the folder above the file, so the metadata has to follow a path that changed only in
  // its parent part.
  ASSERT_TRUE(provider_->rename_entry(at("a"), "c"));
  auto moved = provider_->get_item_metadata(at("c/b.md"));
  // Two layers: the call succeeded, and the file has metadata. A file without any gives a
  // successful but empty optional, as the last check shows.
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->description, "desc");
  EXPECT_EQ((*moved)->summary, "sum");
  ASSERT_TRUE(provider_->delete_dir_all(at("c")));
  // A new file at a deleted file's path must start clean; metadata left behind by the delete would
  // show up on it.
  write("c/b.md", "again");
  EXPECT_EQ(*provider_->get_item_metadata(at("c/b.md")), std::nullopt);
}

// Drops the value type of a result, so calls returning text, bytes, listings or flags fit into one
// table. An empty optional means the call succeeded, which the callers treat as a failed test.
template <class T>
std::optional<StorageError> error_of(const StorageResult<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}

TEST_P(StorageContractTest, RefusesWhatWouldLoseOrEscape) {
  write("a.md", "a");
  write("b.md", "b");
  write("dir/a.md", "dir a");
  ASSERT_TRUE(provider_->create_dir_all(at("dir/child")));
  // Written around the provider, which refuses any path outside the vault.
  test::put(dir_.file("outside.md"), "outside");
  // "vault2" begins with the vault's own name, so a check that merely compared the start of the
  // path would let it through.
  test::put(dir_.file("vault2/x.md"), "sibling");
  const struct {
    const char* what;
    std::function<std::optional<StorageError>()> call;
    ErrorKind kind;
    // Marks the rows the operating system turns down by itself. There a backend with system_errors
    // reports kIo in place of `kind`.
    bool system_refuses = false;
  } cases[] = {
      {"read of a missing file", [&] { return error_of(provider_->read_text(at("x.md"))); },
       ErrorKind::kNotFound, true},
      {"delete of a missing folder", [&] { return error_of(provider_->delete_dir_all(at("no"))); },
       ErrorKind::kNotFound, true},
      {"rename onto a sibling",
       [&] { return error_of(provider_->rename_entry(at("a.md"), "b.md")); },
       ErrorKind::kAlreadyExists},
      {"move onto an entry of the same name",
       [&] { return error_of(provider_->move_entry(at("a.md"), at("dir"))); },
       ErrorKind::kAlreadyExists},
      {"name holding a slash",
       [&] { return error_of(provider_->rename_entry(at("a.md"), "x/y.md")); },
       ErrorKind::kInvalidPath},
      {"empty name", [&] { return error_of(provider_->rename_entry(at("a.md"), "")); },
       ErrorKind::kInvalidPath},
      {"dot-dot name", [&] { return error_of(provider_->rename_entry(at("a.md"), "..")); },
       ErrorKind::kInvalidPath},
      {"folder into its own child",
       [&] { return error_of(provider_->move_entry(at("dir"), at("dir/child"))); },
       ErrorKind::kInvalidPath, true},
      {"read outside the vault",
       [&] { return error_of(provider_->read_text(dir_.file("outside.md"))); },
       ErrorKind::kInvalidPath},
      {"read through ..", [&] { return error_of(provider_->read_text(at("../outside.md"))); },
       ErrorKind::kInvalidPath},
      {"write into a sibling named like the vault",
       [&] { return error_of(provider_->write_text(dir_.file("vault2/x.md"), "lost")); },
       ErrorKind::kInvalidPath},
      {"probe of a file outside the vault",
       [&] { return error_of(provider_->is_file(dir_.file("outside.md"))); },
       ErrorKind::kInvalidPath},
      {"probe through ..", [&] { return error_of(provider_->is_file(at("../outside.md"))); },
       ErrorKind::kInvalidPath},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<StorageError> error = c.call();
    ASSERT_TRUE(error.has_value());
    // Both flags are needed. Reading a missing file gives kIo from the folder backend and
    // kNotFound from the database, while renaming onto a sibling gives kAlreadyExists from both.
    const bool system = c.system_refuses && GetParam().system_errors;
    EXPECT_EQ(error->kind, system ? ErrorKind::kIo : c.kind) << error->to_display();
  }
  // Nothing was replaced, moved or written.
  EXPECT_EQ(*provider_->read_text(at("a.md")), "a");
  EXPECT_EQ(*provider_->read_text(at("b.md")), "b");
  EXPECT_EQ(*provider_->read_text(at("dir/a.md")), "dir a");
  // The refused moves neither added to "dir" nor took "child" away.
  EXPECT_THAT(names("dir"), UnorderedElementsAre("a.md", "child"));
  // Read straight from disk, as the provider would refuse this path.
  EXPECT_EQ(test::slurp(dir_.file("vault2/x.md")), "sibling");
}

// The backend's name becomes the end of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Backends, StorageContractTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

// Both backends keep the vault root and the vault's own folder out of reach of the
// file commands (reading stays allowed), and refuse relative paths alike.
using VaultGuardTest = StorageContractTest;

TEST_P(VaultGuardTest, RootAndOwnFolderAreNeverChangedByFileCommands) {
  write("keep/a.md", "kept");
  // Metadata puts the backend's database file into the vault's own folder.
  ASSERT_TRUE(provider_->set_item_metadata(at("keep/a.md"), {"desc", {}, {}, {}}));
  const std::string settings = at(".quillory/settings.json");
  // Put there directly, because writing it through the provider is one of the calls refused below.
  test::put(settings, "{}");
  const std::string root_reason = "the vault folder itself cannot be changed";
  const std::string own_reason = "the vault's own folder is not for file commands";
  // The root is spelled four ways: bare, with "/", with "/." and as "keep/..". All must be
  // recognised, so comparing the path as given is not enough. Moves are checked at both ends, with
  // the own folder as source and as target.
  const struct {
    std::string path;
    std::function<StorageResult<bool>(const std::string&)> call;
    // Refers to one of the two strings above, which outlive the table.
    const std::string& reason;
  } cases[] = {
      {root_, [&](const std::string& p) { return provider_->delete_dir_all(p); }, root_reason},
      {root_ + "/", [&](const std::string& p) { return provider_->delete_dir_all(p); },
       root_reason},
      {root_ + "/.", [&](const std::string& p) { return provider_->delete_dir_all(p); },
       root_reason},
      {at("keep/.."), [&](const std::string& p) { return provider_->delete_dir_all(p); },
       root_reason},
      {root_, [&](const std::string& p) { return provider_->remove_file(p); }, root_reason},
      {root_, [&](const std::string& p) { return provider_->rename_entry(p, "gone"); },
       root_reason},
      {root_, [&](const std::string& p) { return provider_->move_entry(p, at("keep")); },
       root_reason},
      {root_ + "/", [&](const std::string& p) { return provider_->write_text(p, "x"); },
       root_reason},
      {at(".quillory"), [&](const std::string& p) { return provider_->delete_dir_all(p); },
       own_reason},
      {settings, [&](const std::string& p) { return provider_->write_text(p, "x"); }, own_reason},
      {settings, [&](const std::string& p) { return provider_->remove_file(p); }, own_reason},
      {at(".quillory/plugins"), [&](const std::string& p) { return provider_->create_dir_all(p); },
       own_reason},
      {at(".quillory"), [&](const std::string& p) { return provider_->rename_entry(p, "q"); },
       own_reason},
      {at("keep"), [&](const std::string& p) { return provider_->move_entry(p, at(".quillory")); },
       own_reason},
      {at(".quillory"), [&](const std::string& p) { return provider_->move_entry(p, at("keep")); },
       own_reason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto done = c.call(c.path);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::kInvalidPath) << done.error().to_display();
    // Only the ending is compared, since the text before it quotes the path, which differs from
    // row to row.
    EXPECT_THAT(done.error().to_display(), ::testing::EndsWith(c.reason));
  }
  // Turning a folder into the vault's own folder is refused as well.
  auto renamed = provider_->rename_entry(at("keep"), ".quillory");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, ErrorKind::kInvalidPath);

  EXPECT_EQ(*provider_->read_text(at("keep/a.md")), "kept");
  // Read from disk, because read_text refuses the vault's own folder.
  EXPECT_EQ(test::slurp(settings), "{}");
  // The database backend was opened on quillory.db; metadata.db is the other name accepted.
  // Whichever was there must have survived the refused deletes and renames.
  EXPECT_TRUE(std::filesystem::exists(at(".quillory/quillory.db")) ||
              std::filesystem::exists(at(".quillory/metadata.db")));
  // The one command allowed on the root: creating a folder that already exists succeeds and
  // changes nothing.
  EXPECT_TRUE(provider_->create_dir_all(root_));
}

// The vault's own folder is never content, however a path names it: no read,
// listing, search, description or metadata call reaches into it.
TEST_P(VaultGuardTest, OwnFolderIsNeverContent) {
  write("keep/a.md", "kept");
  // Contains the word searched for below, so a search that reached this file would have something
  // to find.
  test::put(at(".quillory/settings.json"), "{\"secret\":1}");
  const std::string own_reason = "the vault's own folder is not for file commands";
  // Six spellings of the folder or a file in it. "keep/../.quillory/settings.json" starts in an
  // ordinary folder, so looking only at the first part of the path would miss it.
  const std::vector<std::string> spellings = {at(".quillory/settings.json"),
                                              at("./.quillory/settings.json"),
                                              at("keep/../.quillory/settings.json"),
                                              root_ + "//.quillory//settings.json",
                                              at(".quillory"),
                                              at(".quillory/")};
  // The name serves the failure trace. A new provider call that takes a path should get a row
  // here, or nothing checks that it keeps out of the own folder.
  const std::vector<
      std::pair<const char*, std::function<std::optional<StorageError>(const std::string&)>>>
      calls = {
          {"read_text", [&](const std::string& p) { return error_of(provider_->read_text(p)); }},
          {"read_note", [&](const std::string& p) { return error_of(provider_->read_note(p)); }},
          {"read_bytes", [&](const std::string& p) { return error_of(provider_->read_bytes(p)); }},
          {"list_directory",
           [&](const std::string& p) { return error_of(provider_->list_directory(p)); }},
          {"search",
           [&](const std::string& p) { return error_of(provider_->search(p, "secret")); }},
          {"file_info", [&](const std::string& p) { return error_of(provider_->file_info(p)); }},
          {"is_file", [&](const std::string& p) { return error_of(provider_->is_file(p)); }},
          {"get_item_metadata",
           [&](const std::string& p) { return error_of(provider_->get_item_metadata(p)); }},
          {"set_item_metadata",
           [&](const std::string& p) {
             return error_of(provider_->set_item_metadata(p, {"d", {}, {}, {}}));
           }},
      };
  // Every call meets every spelling, including pairs that do not fit, such as listing a file. The
  // refusal must still name the own folder, so it has to come before any look at what kind of
  // entry the path is.
  for (const std::string& path : spellings) {
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(path + " " + name);
      const std::optional<StorageError> refused = call(path);
      ASSERT_TRUE(refused);
      EXPECT_EQ(refused->kind, ErrorKind::kInvalidPath) << refused->to_display();
      EXPECT_THAT(refused->to_display(), ::testing::EndsWith(own_reason));
    }
  }
  // Nor does the root's listing show it.
  EXPECT_THAT(names(""), UnorderedElementsAre("keep"));
}

TEST_P(VaultGuardTest, RelativePathsAreRefusedAlike) {
  for (const char* rel : {"a.md", "vault/a.md", "./a.md", ""}) {
    SCOPED_TRACE(rel);
    auto done = provider_->write_text(rel, "x");
    ASSERT_FALSE(done);
    // Compares the whole text, which quotes the path as it was given: "./a.md" must not come back
    // as "a.md".
    EXPECT_EQ(done.error().to_display(),
              std::string("Invalid path '") + rel + "': outside the vault");
  }
}

// "\" counts as a separator where the folder is probed or searched, so an entry
// created with one in its name could never be reached again; both backends refuse to
// create one.
TEST_P(VaultGuardTest, NewNamesHoldingABackslashAreRefusedAlike) {
  write("a.md", "a");
  // `path` is what the error quotes: the bare new name for a rename, the full path otherwise. In
  // "new\dir/y.md" the backslash sits in a missing parent folder, so parents to be created are
  // checked too.
  const struct {
    std::string path;
    std::function<StorageResult<bool>()> call;
  } cases[] = {
      {"\\", [&] { return provider_->rename_entry(at("a.md"), "\\"); }},
      {"b\\c.md", [&] { return provider_->rename_entry(at("a.md"), "b\\c.md"); }},
      {at("x\\y.md"), [&] { return provider_->write_text(at("x\\y.md"), "x"); }},
      {at("new\\dir/y.md"), [&] { return provider_->write_text(at("new\\dir/y.md"), "x"); }},
      {at("p\\q.png"),
       [&] {
         const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G'};
         return provider_->write_bytes(at("p\\q.png"), png);
       }},
      {at("d\\e"), [&] { return provider_->create_dir_all(at("d\\e")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto done = c.call();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().to_display(),
              "Invalid path '" + c.path + "': name must not contain \"\\\"");
  }
  // No part of a refused path may be left behind, such as a folder created before its file was
  // turned down.
  EXPECT_THAT(names(""), UnorderedElementsAre("a.md"));
  EXPECT_EQ(*provider_->read_text(at("a.md")), "a");
}

// A folder vault may hold such a name made by another program: it stays writable.
TEST(FsVaultBackslashTest, ExistingNamesStayWritable) {
  TempDir dir;
  platform::PosixFs fs;
  const std::string root = dir.file("vault");
  // Created directly on disk, as another program would do; the provider itself would refuse the
  // name.
  test::put(root + "/odd\\name.md", "old");
  auto provider = open_fs_provider(root, fs, std::cerr);
  ASSERT_TRUE(provider->write_text(root + "/odd\\name.md", "new"));
  EXPECT_EQ(test::slurp(root + "/odd\\name.md"), "new");
  // "odd\name.md.d" only begins like the existing file. The folder would have to be created, so
  // the rule for new names applies and the write is refused.
  auto nested = provider->write_text(root + "/odd\\name.md.d/x.md", "x");
  ASSERT_FALSE(nested);
}

// VaultGuardTest is an alias of the same fixture class, but googletest goes by the suite's name:
// without its own instantiation these tests would not run.
INSTANTIATE_TEST_SUITE_P(Backends, VaultGuardTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillory::storage

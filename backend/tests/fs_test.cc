/*
 * Runs file system calls against a real temporary folder and checks both the answer and what is
 * left on disk. Most tests call PosixFs directly; the failure and crash tests wrap the same object
 * in a FaultyFs, which counts calls and can fail or stop at a chosen one. Those tests share a
 * pattern: one undisturbed run gives the number of steps, then the operation is repeated with
 * trouble at each step number, starting from a freshly laid out file every time. Folder contents
 * are listed with std::filesystem, so the layer under test does not vouch for itself there. The
 * path text tests touch no files and need no fixture.
 */
#include "platform/fs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "test_files.h"

namespace quillory::platform {
namespace {

namespace stdfs = std::filesystem;

// GoogleTest builds a new fixture object for every test, so dir_ and posix_ are not shared and
// tests can reuse names such as note.md without meeting each other's files.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the template has to be
    // a writable array, and dir_ can be taken from it only after the call.
    char tmpl[] = "/tmp/quillory-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // std::filesystem::remove_all deletes links themselves without following them, so tests that
  // plant links need no cleanup of their own.
  void TearDown() override { stdfs::remove_all(dir_); }

  // The relative part is appended as it stands. Tests rely on this to pass "d/../ln" or "a/b/c/"
  // through with the dots and the trailing slash intact.
  std::string path(std::string_view rel) const { return dir_ + "/" + std::string(rel); }

  static std::string slurp(const std::string& p) { return test::slurp(p); }
  static void put(const std::string& p, std::string_view text) { test::put(p, text); }
  // Lists the top level only, hidden names included, so a forgotten temporary file shows up as an
  // extra entry. Sorted because directory_iterator gives no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  PosixFs posix_;
};

// The path texts every layer uses: "/" is the only separator.
TEST(PathTexts, JoinPathAndPathParts) {
  // A slash is added only when the folder text is non-empty and does not end in one: "/v" and
  // "/v/" both give "/v/a.md", while "" with "a" gives "a". Slashes already there are not merged,
  // and a backslash counts as an ordinary character, so "/v\" still gets its slash.
  const struct {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {
      {"/v", "a.md", "/v/a.md"}, {"/v/", "a.md", "/v/a.md"}, {"/", "a", "/a"},       {"", "a", "a"},
      {"v", "a/b", "v/a/b"},     {"/v\\", "a", "/v\\/a"},    {"/v//", "a", "/v//a"},
  };
  for (const auto& c : joins) {
    EXPECT_EQ(join_path(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
  // Empty parts vanish, so "v//a/" yields v and a. The parts "." and ".." are kept and not
  // resolved; a caller that must not climb out of a folder has to handle them itself.
  const struct {
    const char* path;
    std::vector<std::string_view> parts;
  } splits[] = {
      {"", {}},
      {"/", {}},
      {"//", {}},
      {"/v/a.md", {"v", "a.md"}},
      {"v//a/", {"v", "a"}},
      {"/a/./../b", {"a", ".", "..", "b"}},
      {"a\\b", {"a\\b"}},
  };
  for (const auto& c : splits) {
    EXPECT_EQ(path_parts(c.path), c.parts) << c.path;
  }
}

TEST_F(FsTest, ErrnoTextNamesTheCode) {
  EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
  // The path "/x" is carried in the error but is not part of message().
  EXPECT_EQ((FsError{EACCES, "/x"}.message()), "Permission denied (os error 13)");
}

TEST_F(FsTest, WriteAtomicCreatesAndReplacesKeepingTheMode) {
  const std::string p = path("note.md");
  ASSERT_TRUE(posix_.write_atomic(p, "first"));
  EXPECT_EQ(slurp(p), "first");

  // The mode is changed between the two writes because a replacement is a new file: 0640 survives
  // only if the write copies it over. The second text is empty on purpose, since writing nothing
  // must still replace "first".
  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_TRUE(posix_.write_atomic(p, ""));
  EXPECT_EQ(slurp(p), "");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
}

// A failure at any single step of a replace-by-rename write leaves the complete
// old text or the complete new one, and no temporary file behind.
// A recorder that keeps what is staged and not settled yet.
class OpenRecords final : public LeftoverRecorder {
 public:
  void staged(std::string_view path) override { open_.emplace_back(path); }
  void settled(std::string_view path) override { std::erase(open_, std::string(path)); }
  const std::vector<std::string>& open() const { return open_; }

 private:
  std::vector<std::string> open_;
};

// By path and inside an open folder alike.
TEST_F(FsTest, WriteAtomicFailingAnyStepNeverTearsTheFile) {
  const std::string p = path("note.md");
  // The two texts differ in both length and letter, so a truncated file or a mixture of the two
  // equals neither.
  const std::string old_text(10000, 'o');
  const std::string new_text(20000, 'n');
  // Opened through posix_ and not through the faulty wrapper, so that opening and closing this
  // folder is neither counted as a step nor made to fail.
  auto dir_handle = posix_.open_dir(dir_);
  ASSERT_TRUE(dir_handle);
  DirCloser closer(posix_, *dir_handle);
  const OpenDir dir{*dir_handle, dir_};
  OpenRecords records;
  FaultyFs faulty(posix_);
  faulty.set_leftover_recorder(&records);
  const std::function<FsResult<void>()> writes[] = {
      [&] { return faulty.write_atomic(p, new_text); },
      [&] { return faulty.write_atomic_at(dir, "note.md", new_text); },
  };
  for (const auto& write : writes) {
    put(p, old_text);
    // The counters must start at zero here, because the count taken after the clean run becomes
    // the upper bound of the loop over failing steps.
    faulty.reset();
    ASSERT_TRUE(write());
    const int steps = faulty.calls(FsOp::kAny);
    ASSERT_GE(steps, 6);  // stat, create, write, sync, close, rename, folder sync
    EXPECT_TRUE(records.open().empty());

    for (int err : {EIO, ENOSPC, EACCES}) {
      for (int n = 1; n <= steps; ++n) {
        SCOPED_TRACE(testing::Message() << "step " << n << " errno " << err);
        // Every round needs the old text back: a round that failed after the rename has left the
        // new text in place.
        put(p, old_text);
        faulty.reset();
        faulty.fail_nth(FsOp::kAny, n, err);
        auto r = write();
        ASSERT_FALSE(r);
        // The injected code must reach the caller unchanged, not be replaced by the outcome of the
        // cleanup that follows it.
        EXPECT_EQ(r.error().code, err);
        const std::string now = slurp(p);
        // An error does not mean that nothing changed. If the folder sync after the rename fails,
        // the write reports failure although the new text already stands under the name.
        EXPECT_TRUE(now == old_text || now == new_text) << now.size();
        EXPECT_EQ(names(), std::vector<std::string>{"note.md"});
        // A temporary file that was made is gone again, and its record with it.
        EXPECT_TRUE(records.open().empty());
      }
    }
  }
}

// A crash loses what was never made durable and keeps what was: content counts once
// its file is synced, a change of a folder once the folder is synced after it.
TEST_F(FsTest, RestartAfterACrashKeepsOnlySyncedContentAndFolders) {
  using Files = std::map<std::string, std::string>;
  // Writes `text` to the file just opened, syncs it when asked, and closes it.
  const auto fill = [](Fs& fs, FsResult<FileHandle> h, std::string_view text, bool sync) {
    // An ASSERT inside a lambda leaves only that lambda. The failure is recorded, but the calling
    // case goes on.
    ASSERT_TRUE(h);
    ASSERT_TRUE(fs.write(*h, text));
    if (sync) {
      ASSERT_TRUE(fs.sync(*h));
    }
    ASSERT_TRUE(fs.close(*h));
  };
  // Syncs the file at most, never its folder. A case that wants the new name to survive has to
  // call sync_dir itself, after the file was created.
  const auto write_new = [&](Fs& fs, std::string_view name, std::string_view text, bool sync) {
    fill(fs, fs.create_new(path(name), std::nullopt), text, sync);
  };
  const auto append_to_kept = [&](Fs& fs, bool sync) {
    // An empty relative path opens dir_ itself, and false asks for no folders to be created.
    auto dir = fs.open_dir_below(dir_, "", false);
    ASSERT_TRUE(dir);
    DirCloser closer(fs, dir->handle);
    fill(fs, fs.open_append_at(dir->handle, "kept.md"), " and more", sync);
  };
  // The field after lists the whole folder once restarted, name to text, so an entry that should
  // have vanished fails the comparison as much as a missing one.
  const struct {
    const char* what;
    std::function<void(Fs&)> act;
    Files after;
  } cases[] = {
      {"a new file in a folder never synced is gone",
       [&](Fs& fs) { write_new(fs, "new.md", "x", true); },
       {{"kept.md", "old"}}},
      {"a new file synced in a synced folder stays",
       [&](Fs& fs) {
         write_new(fs, "new.md", "x", true);
         ASSERT_TRUE(fs.sync_dir(dir_));
       },
       {{"kept.md", "old"}, {"new.md", "x"}}},
      {"a new file whose content was never synced stays empty",
       [&](Fs& fs) {
         write_new(fs, "new.md", "x", false);
         ASSERT_TRUE(fs.sync_dir(dir_));
       },
       {{"kept.md", "old"}, {"new.md", ""}}},
      {"a rename over a file in a folder never synced goes back",
       [&](Fs& fs) {
         write_new(fs, "new.md", "x", true);
         // Two unsynced folder changes are undone together: kept.md has its old text again, and
         // new.md, whose creation was not synced either, does not reappear even though its content
         // was.
         ASSERT_TRUE(fs.rename(path("new.md"), path("kept.md"), RenameMode::kReplace));
       },
       {{"kept.md", "old"}}},
      {"a removal from a folder never synced goes back",
       [&](Fs& fs) { ASSERT_TRUE(fs.remove_file(path("kept.md"))); },
       {{"kept.md", "old"}}},
      {"a folder made in a folder never synced is gone",
       [&](Fs& fs) { ASSERT_TRUE(fs.create_dir(path("d"))); },
       {{"kept.md", "old"}}},
      {"text appended and never synced is lost",
       [&](Fs& fs) { append_to_kept(fs, false); },
       {{"kept.md", "old"}}},
      {"text appended and synced stays",
       [&](Fs& fs) { append_to_kept(fs, true); },
       {{"kept.md", "old and more"}}},
      {"a synced file system keeps every change",
       [&](Fs& fs) {
         write_new(fs, "new.md", "x", false);
         ASSERT_TRUE(fs.remove_file(path("kept.md")));
         // The handle only tells which file system to sync. This one call makes the unsynced "x"
         // and the removal of kept.md durable, with no sync of the file or the folder.
         auto h = fs.open_dir(dir_);
         ASSERT_TRUE(h);
         DirCloser closer(fs, *h);
         ASSERT_TRUE(fs.sync_file_system(*h));
       },
       {{"new.md", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove_all(dir_);
    stdfs::create_directory(dir_);
    put(path("kept.md"), "old");
    FaultyFs faulty(posix_);
    // Recording starts after kept.md is in place, so that the file counts as durable from the
    // outset. A new FaultyFs per case keeps one case's records out of the next.
    faulty.record_durability();
    c.act(faulty);
    // restart() puts the real folder back to its durable state, which is why the result can be
    // read from disk with names() and slurp().
    ASSERT_TRUE(faulty.restart());
    Files now;
    for (const std::string& name : names()) now[name] = slurp(path(name));
    EXPECT_EQ(now, c.after);
  }
}

// A crash at any step of a replace-by-rename write, by path and inside an open folder,
// leaves the whole old text or the whole new one (a new file: none or the whole new
// one); once the write has answered success, the new one.
TEST_F(FsTest, WriteAtomicCrashingAtAnyStepKeepsAWholeText) {
  const std::string p = path("note.md");
  const std::string old_text(10000, 'o');
  const std::string new_text(20000, 'n');
  FaultyFs faulty(posix_);
  faulty.record_durability();
  const std::function<FsResult<void>()> writes[] = {
      [&] { return faulty.write_atomic(p, new_text); },
      [&]() -> FsResult<void> {
        // The folder is opened anew for each write, so no handle from before a restart is used
        // after it.
        auto dir = faulty.open_dir_below(dir_, "", false);
        if (!dir) return std::unexpected(dir.error());
        DirCloser closer(faulty, dir->handle);
        return faulty.write_atomic_at(*dir, "note.md", new_text);
      },
  };
  // nullopt stands for a write to a name that does not exist yet.
  const std::optional<std::string> befores[] = {old_text, std::nullopt};
  for (const auto& write : writes) {
    for (const auto& before : befores) {
      // remove() does nothing when the name is absent, so this serves both starting states. The
      // reset comes last, so that the counters and any planned crash of the previous round are
      // gone before the next write.
      const auto start = [&] {
        stdfs::remove(p);
        if (before) put(p, *before);
        faulty.reset();
      };
      start();
      ASSERT_TRUE(write());
      const int steps = faulty.calls(FsOp::kAny);
      ASSERT_TRUE(faulty.restart());
      // The last round goes one past the final step. If the clean run took 7 calls, n = 8 is never
      // reached during the write, so it must succeed, and the restart after it shows whether that
      // success was durable.
      for (int n = 1; n <= steps + 1; ++n) {
        SCOPED_TRACE(testing::Message() << "crash before step " << n << " of " << steps
                                        << (before ? " over a file" : " of a new file"));
        start();
        faulty.crash_at_nth(FsOp::kAny, n);
        auto r = write();
        if (n > steps) {
          EXPECT_TRUE(r);
        }
        ASSERT_TRUE(faulty.restart());
        const bool there = stdfs::exists(p);
        // A missing file reads as empty text here, which cannot equal the 20000 characters of
        // new_text. The flag there keeps a missing file apart from an empty one.
        const std::string now = there ? slurp(p) : std::string();
        // Branches on the answer and not on n: whenever success was reported, at whatever step the
        // crash was set, only the new text will do.
        if (r) {
          EXPECT_TRUE(now == new_text) << now.size();
        } else if (before) {
          EXPECT_TRUE(there && (now == *before || now == new_text)) << now.size();
        } else {
          EXPECT_TRUE(!there || now == new_text) << now.size();
        }
      }
    }
  }
}

// Calls inside an open folder never follow a link at the name they are given, nor
// anywhere on the way down to a folder.
TEST_F(FsTest, CallsInsideAnOpenFolderNeverFollowALink) {
  // put() also makes the folders on the way, here outside and root/a, which the links below depend
  // on.
  put(path("outside/secret.txt"), "secret");
  put(path("root/a/note.md"), "note");
  stdfs::create_directory_symlink(path("outside"), path("root/a/away"));
  stdfs::create_symlink(path("outside/secret.txt"), path("root/a/link.txt"));
  // Opening a pipe for reading normally waits for a writer, and none ever comes. The later read of
  // it therefore also shows that the call refuses instead of hanging.
  ASSERT_EQ(::mkfifo(path("root/a/pipe").c_str(), 0600), 0);
  const std::string root = path("root");

  // With true, both missing levels are created, and the returned path is the root joined with the
  // relative part.
  auto made = posix_.open_dir_below(root, "new/deep", true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, root + "/new/deep");
  (void)posix_.close(made->handle);
  EXPECT_TRUE(stdfs::is_directory(root + "/new/deep"));
  // The first three run into a link, as the last part or on the way. The other two hold dot parts,
  // which are refused even where "a/../a" would end up inside the root. Creation is switched on,
  // so following away would leave a folder outside/x behind.
  for (const char* rel : {"a/away", "a/away/x", "a/link.txt/x", "a/../a", "./a"}) {
    SCOPED_TRACE(rel);
    auto opened = posix_.open_dir_below(root, rel, true);
    ASSERT_FALSE(opened);
    // Several codes are accepted because a link met where a folder is wanted can be reported as
    // ELOOP or as ENOTDIR, depending on how it is opened.
    EXPECT_TRUE(opened.error().code == ELOOP || opened.error().code == ENOTDIR ||
                opened.error().code == EINVAL)
        << opened.error().code;
  }
  EXPECT_FALSE(stdfs::exists(path("outside/x")));

  auto a = posix_.open_dir_below(root, "a", false);
  ASSERT_TRUE(a);
  DirCloser closer(posix_, a->handle);
  EXPECT_EQ(*posix_.read_file_at(*a, "note.md"), "note");
  // Reading or appending through a link gives ELOOP. Creating gives EEXIST, since the link already
  // occupies the name, and a pipe gives EINVAL because it is not a regular file.
  const struct {
    const char* what;
    int code;
    int expected;
  } refusals[] = {
      {"read a link", posix_.read_file_at(*a, "link.txt").error().code, ELOOP},
      {"read a link to a folder", posix_.read_file_at(*a, "away").error().code, ELOOP},
      {"read a pipe", posix_.read_file_at(*a, "pipe").error().code, EINVAL},
      {"append to a link", posix_.open_append_at(a->handle, "link.txt").error().code, ELOOP},
      {"create over a link", posix_.create_new_at(a->handle, "link.txt", 0600).error().code,
       EEXIST},
  };
  for (const auto& r : refusals) EXPECT_EQ(r.code, r.expected) << r.what;
  // A replacement takes the link's place; what it named stays.
  ASSERT_TRUE(posix_.write_atomic_at(*a, "link.txt", "mine"));
  EXPECT_FALSE(stdfs::is_symlink(root + "/a/link.txt"));
  // Removing a tree removes the links in it, never what they lead to.
  ASSERT_TRUE(posix_.remove_all_at(*a, "away"));
  // Removing the folder a needs a handle on its parent, since the call takes a name inside an open
  // folder. The handle on a is still open at that point, which POSIX allows.
  auto up = posix_.open_dir(root);
  ASSERT_TRUE(up);
  DirCloser up_closer(posix_, *up);
  ASSERT_TRUE(posix_.remove_all_at(OpenDir{*up, root}, "a"));
  EXPECT_FALSE(stdfs::exists(root + "/a"));
  EXPECT_EQ(slurp(path("outside/secret.txt")), "secret");
}

TEST_F(FsTest, FailedRenameLeavesOldText) {
  const std::string p = path("a.md");
  put(p, "old");
  FaultyFs faulty(posix_);
  faulty.fail_nth(FsOp::kRename, 1, EIO);
  ASSERT_FALSE(faulty.write_atomic(p, "new"));
  EXPECT_EQ(slurp(p), "old");
  // The rule fired once; the next write goes through.
  ASSERT_TRUE(faulty.write_atomic(p, "new"));
  EXPECT_EQ(slurp(p), "new");
}

TEST_F(FsTest, FailAlwaysKeepsFailingUntilReset) {
  FaultyFs faulty(posix_);
  faulty.fail_always(FsOp::kCreateDir, EACCES);
  for (int i = 0; i < 3; ++i) {
    auto r = faulty.create_dir(path("d"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EACCES);
  }
  faulty.reset();
  EXPECT_TRUE(faulty.create_dir(path("d")));
  // reset() clears the counters as well as the rules: the three refused calls are forgotten and
  // only the successful one is counted.
  EXPECT_EQ(faulty.calls(FsOp::kCreateDir), 1);
}

TEST_F(FsTest, ReadFileAndChunks) {
  const std::string p = path("big.txt");
  std::string text;
  // The letters repeat every 26 bytes, which does not divide the block sizes reads tend to use.
  // Losing or doubling 4096 bytes shifts the pattern by 14 letters and shows up in the comparison.
  for (int i = 0; i < 30000; ++i) text += static_cast<char>('a' + i % 26);
  put(p, text);

  auto whole = posix_.read_file(p);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, text);

  // The limit is inclusive: 30000 bytes fit a limit of 30000 and fail at 29999, with an error
  // instead of a shortened text.
  auto limited = posix_.read_file(p, 29999);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, EFBIG);
  EXPECT_TRUE(posix_.read_file(p, 30000));

  // The sink can stop the read early.
  std::vector<size_t> pieces;
  // Returning true asks for more. After the first piece 1 < 2 holds, after the second 2 < 2 does
  // not, so reading stops at 8192 of 30000 bytes, and stopping early still counts as success.
  ASSERT_TRUE(posix_.read_chunks(p, 4096, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    return pieces.size() < 2;
  }));
  EXPECT_EQ(pieces, (std::vector<size_t>{4096, 4096}));

  auto missing = posix_.read_file(path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().path, path("none"));

  // A folder opens and fails only at the read; the error still names it.
  ASSERT_TRUE(posix_.create_dir(path("folder")));
  auto folder = posix_.read_file(path("folder"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
  EXPECT_EQ(folder.error().path, path("folder"));
}

TEST_F(FsTest, ReadFileNoLinkRefusesALinkAtThePath) {
  put(path("real.txt"), "secret");
  stdfs::create_symlink(path("real.txt"), path("link.txt"));
  auto linked = posix_.read_file_no_link(path("link.txt"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_EQ(linked.error().path, path("link.txt"));
  EXPECT_EQ(*posix_.read_file_no_link(path("real.txt")), "secret");
  // The plain read follows the very same link, so the refusal above belongs to the no-link variant
  // alone.
  EXPECT_EQ(*posix_.read_file(path("link.txt")), "secret");
}

TEST_F(FsTest, RenameExchangeSwapsTwoExistingNames) {
  ASSERT_TRUE(posix_.create_dirs(path("old")));
  ASSERT_TRUE(posix_.create_dirs(path("new")));
  put(path("old/index.html"), "old");
  put(path("new/index.html"), "new");
  ASSERT_TRUE(posix_.rename(path("new"), path("old"), RenameMode::kExchange));
  EXPECT_EQ(slurp(path("old/index.html")), "new");
  EXPECT_EQ(slurp(path("new/index.html")), "old");
  // An exchange needs both names to exist. The error carries the first path, the one that is
  // missing.
  auto missing = posix_.rename(path("none"), path("old"), RenameMode::kExchange);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.error().path, path("none"));
}

// A size from an earlier stat is only a hint: a file that has grown or shrunk since
// is still read whole, the limit still holds, and a failing read still fails.
TEST_F(FsTest, ReadFileWithASizeHintReadsWhatTheFileHoldsNow) {
  const std::string p = path("sized.txt");
  std::string text;
  for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
  put(p, text);
  struct Case {
    uint64_t hint;
    uint64_t max_bytes;
    bool fits;
  };
  // Hints of 1 and 99999 are too small and 5000000 is too large, yet the whole text comes back.
  // The limit is held against the real size: a hint of 10 does not slip 200000 bytes past a limit
  // of 150000, and 199999 fails by a single byte.
  const Case cases[] = {
      {200000, UINT64_MAX, true},  {1, UINT64_MAX, true},   {99999, UINT64_MAX, true},
      {5000000, UINT64_MAX, true}, {200000, 200000, true},  {200000, 199999, false},
      {10, 150000, false},         {300000, 150000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hint " << c.hint << " limit " << c.max_bytes);
    auto r = posix_.read_file(p, c.max_bytes, c.hint);
    if (c.fits) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, EFBIG);
    }
  }
  put(p, "");
  // A hint of 4096 for an empty file must give an empty string, not a buffer left at the hinted
  // length.
  auto empty = posix_.read_file(p, UINT64_MAX, 4096);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");

  FaultyFs faulty(posix_);
  // With a hint of 1000 for 200000 bytes one read is not enough, so a second one takes place and
  // fails. The bytes already read are not handed out as a result.
  faulty.fail_nth(FsOp::kRead, 2, EIO);
  put(p, text);
  auto failed = faulty.read_file(p, UINT64_MAX, 1000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, EIO);
}

TEST_F(FsTest, PathsHoldingNulAreRefused) {
  // A C string ends at NUL, so the system would see this path as plain "a". That file exists with
  // known text to reveal a call that read, overwrote or removed it by mistake.
  const std::string p = path("a") + std::string(1, '\0') + "b";
  put(path("a"), "x");
  auto r = posix_.read_file(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EINVAL);
  EXPECT_FALSE(posix_.write_atomic(p, "y"));
  EXPECT_FALSE(posix_.remove_file(p));
  EXPECT_EQ(slurp(path("a")), "x");
}

TEST_F(FsTest, CreateDirsAndRemoveAll) {
  ASSERT_TRUE(posix_.create_dirs(path("a/b/c/")));
  EXPECT_TRUE(stdfs::is_directory(path("a/b/c")));
  EXPECT_TRUE(posix_.create_dirs(path("a/b")));  // existing is fine

  put(path("a/file"), "x");
  // A regular file is an error both in the middle of the path and at its end; at the end it must
  // not pass for a folder that already exists.
  auto onto_file = posix_.create_dirs(path("a/file/sub"));
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error().code, ENOTDIR);
  auto is_file = posix_.create_dirs(path("a/file"));
  ASSERT_FALSE(is_file);
  EXPECT_EQ(is_file.error().code, ENOTDIR);

  // A link inside the tree is removed itself; its target survives.
  ASSERT_TRUE(posix_.create_dirs(path("keep")));
  put(path("keep/k.md"), "k");
  stdfs::create_directory_symlink(path("keep"), path("a/b/link"));
  ASSERT_TRUE(posix_.remove_all(path("a")));
  EXPECT_FALSE(posix_.exists(path("a")));
  EXPECT_EQ(slurp(path("keep/k.md")), "k");

  // Unlike std::filesystem::remove_all, removing something that is not there is an error here.
  auto gone = posix_.remove_all(path("a"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ENOENT);
}

TEST_F(FsTest, RenameNoReplaceRefusesAnExistingTarget) {
  put(path("a"), "A");
  put(path("b"), "B");
  auto r = posix_.rename(path("a"), path("b"), RenameMode::kNoReplace);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(slurp(path("b")), "B");
  // This also shows that the refused rename left a under its own name.
  ASSERT_TRUE(posix_.rename(path("a"), path("c"), RenameMode::kNoReplace));
  ASSERT_TRUE(posix_.rename(path("c"), path("b"), RenameMode::kReplace));
  EXPECT_EQ(slurp(path("b")), "A");
}

TEST_F(FsTest, StatLstatListAndCanonical) {
  put(path("f.md"), "12345");
  ASSERT_TRUE(posix_.create_dir(path("d")));
  stdfs::create_symlink(path("f.md"), path("ln"));
  stdfs::create_symlink(path("nowhere"), path("dangling"));

  auto st = posix_.stat(path("ln"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->type, FileType::kRegular);
  EXPECT_EQ(st->size, 5u);
  EXPECT_GT(st->modified.secs, 0);
  EXPECT_GT(st->created.secs, 0);
  auto lst = posix_.lstat(path("ln"));
  ASSERT_TRUE(lst);
  EXPECT_EQ(lst->type, FileType::kSymlink);
  // stat() follows the link and fails for want of a target, while exists() asks about the name
  // itself and says yes.
  EXPECT_FALSE(posix_.stat(path("dangling")));
  EXPECT_TRUE(posix_.exists(path("dangling")));

  auto entries = posix_.list_dir(dir_);
  ASSERT_TRUE(entries);
  std::vector<std::string> listed;
  for (const DirEntry& e : *entries) listed.push_back(e.name);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"d", "dangling", "f.md", "ln"}));

  auto real = posix_.canonical(path("d/../ln"));
  ASSERT_TRUE(real);
  // Compared with the canonical form of f.md, not with path("f.md"), because the temporary folder
  // may itself lie behind a link.
  EXPECT_EQ(*real, posix_.canonical(path("f.md")).value_or(""));
}

// A shared prefix is not enough: "/vault/n.md" starts with "/v" but the match ends in the middle
// of a name. The root "/" is the special case, since it already ends in the separator.
TEST(PathTextTest, IsWithinAtAFolderBoundary) {
  struct Case {
    std::string_view root;
    std::string_view path;
    bool within;
  };
  const Case cases[] = {
      {"/v", "/v", true},
      {"/v", "/v/n.md", true},
      {"/v", "/v/a/b", true},
      {"/v", "/vault/n.md", false},
      {"/v", "/", false},
      {"/v/a", "/v", false},
      {"/", "/", true},
      {"/", "/v/n.md", true},
      {"/", "v", false},
      // An unknown folder holds nothing, and nothing lies in every folder.
      {"", "/v", false},
      {"", "", false},
      {"/v", "", false},
      {"v", "v/a", true},
      {"v", "va", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} in {}", c.path, c.root));
    EXPECT_EQ(is_within(c.root, c.path), c.within);
  }
}

TEST_F(FsTest, HardLinkGivesAFileASecondName) {
  put(path("a"), "A");
  ASSERT_TRUE(posix_.hard_link(path("a"), path("b")));
  ASSERT_TRUE(posix_.remove_file(path("a")));
  EXPECT_EQ(slurp(path("b")), "A");
  put(path("c"), "C");
  auto taken = posix_.hard_link(path("b"), path("c"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, EEXIST);
  EXPECT_EQ(slurp(path("c")), "C");
}

// The lock belongs to the open file and not to the process: both opens happen in this one process
// and the second is still refused. Classic fcntl record locks would let it through.
TEST_F(FsTest, LockFileExcludesASecondOpenUntilTheFirstCloses) {
  auto first = posix_.open_lock_file(path("run.lock"));
  auto second = posix_.open_lock_file(path("run.lock"));
  ASSERT_TRUE(first && second);
  // try_lock answers with a result holding a bool. Comparing with false demands that the call
  // worked and the lock was taken elsewhere, which an error would not satisfy.
  EXPECT_EQ(posix_.try_lock(*first), true);
  EXPECT_EQ(posix_.try_lock(*second), false);
  ASSERT_TRUE(posix_.close(*first));
  EXPECT_EQ(posix_.try_lock(*second), true);
  ASSERT_TRUE(posix_.close(*second));

  // The link points at nothing, so an open that followed it would create the file elsewhere.
  stdfs::create_symlink(path("elsewhere"), path("linked.lock"));
  auto linked = posix_.open_lock_file(path("linked.lock"));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_FALSE(stdfs::exists(path("elsewhere")));
}

}  // namespace
}  // namespace quillory::platform

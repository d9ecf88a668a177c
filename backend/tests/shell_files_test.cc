/*
 * Tests the shell's file helpers on a real file system: byte range parsing, atomic and exclusive
 * writes, saved window state, log pruning, log rotation and logging to several targets. The
 * fixture gives each test an empty folder of its own and a PosixFs, which the helpers take as
 * their first argument. Most tests prepare files with plain streams or std::filesystem, call one
 * helper, and then look at what is on disk, including what must have stayed untouched.
 */
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/posix_fs.h"
#include "shell/byte_range.h"
#include "shell/file_util.h"
#include "shell/logging.h"
#include "shell/window_state.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// The folder name joins the process id and the test name, so tests running in parallel processes
// don't share one. SetUp still clears it first, because a run that crashed under the same id may
// have left files behind.
class ShellFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillory-shell-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is in the file when this
  // returns.
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

  fs::path dir_;
  platform::PosixFs fs_;
};

// A range is cut to the size: "bytes=50-500" of 100 gives start 50 and length 50, and the suffix
// "bytes=-500" gives all 100 bytes, still as kPartial. A start at the size itself can't be
// satisfied, since the last byte is 99. Malformed, reversed or multiple ranges fall back to kWhole
// with start and length zero. An open range on a large file stops at kMaxRangeBytes.
TEST(ByteRangeTest, Forms) {
  using K = ByteRange::Kind;
  const struct {
    const char* header;
    uint64_t size;
    K kind;
    uint64_t start;
    uint64_t length;
  } cases[] = {
      {"", 100, K::kWhole, 0, 0},
      {"bytes=0-9", 100, K::kPartial, 0, 10},
      {"bytes=90-", 100, K::kPartial, 90, 10},
      {"bytes=-5", 100, K::kPartial, 95, 5},
      {"bytes=-500", 100, K::kPartial, 0, 100},
      {"bytes=50-500", 100, K::kPartial, 50, 50},
      {"bytes=100-", 100, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, K::kUnsatisfiable, 0, 0},
      {"bytes=9-1", 100, K::kWhole, 0, 0},
      {"bytes=0-1,5-6", 100, K::kWhole, 0, 0},
      {"items=0-1", 100, K::kWhole, 0, 0},
      {"bytes=x-1", 100, K::kWhole, 0, 0},
      {"bytes=0-", 20 * 1024 * 1024, K::kPartial, 0, kMaxRangeBytes},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.header);
    const ByteRange r = parse_byte_range(tc.header, tc.size);
    EXPECT_EQ(r.kind, tc.kind);
    EXPECT_EQ(r.start, tc.start);
    EXPECT_EQ(r.length, tc.length);
  }
}

TEST_F(ShellFilesTest, AtomicWriteReplacesAndKeepsMode) {
  const std::string path = (dir_ / "a.txt").string();
  write(path, "old");
  ::chmod(path.c_str(), 0600);
  const std::string text = "new content";
  ASSERT_TRUE(write_file_atomic(
                  fs_, path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
                  .has_value());
  EXPECT_EQ(read_file_text(fs_, path).value_or(""), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The folder must hold the target alone; a temporary file left beside it would make the count 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  auto missing = write_file_atomic(fs_, (dir_ / "no/such/dir/x").string(), {});
  ASSERT_FALSE(missing.has_value());
  // Error 2 is ENOENT: the write does not create missing parent folders.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
}

TEST_F(ShellFilesTest, NewFileIsCreatedExclusivelyAndNeverThroughALink) {
  const std::string text = "zip bytes";
  const auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  const std::string path = (dir_ / "new.zip").string();
  ASSERT_TRUE(write_new_file(fs_, path, bytes).has_value());
  EXPECT_EQ(read_file_text(fs_, path).value_or(""), text);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Whatever already stands at the name is refused and left as it was: a file, a link
  // to a file elsewhere, a link to nowhere.
  const fs::path victim = dir_ / "victim.txt";
  write(victim, "keep");
  // Both links would let a plain create-or-truncate open reach another file: the first would
  // overwrite victim.txt, the second would bring "nowhere" into being.
  fs::create_symlink(victim, dir_ / "to-victim.zip");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.zip");
  for (const char* name : {"new.zip", "to-victim.zip", "dangling.zip"}) {
    SCOPED_TRACE(name);
    auto again = write_new_file(fs_, (dir_ / name).string(), bytes);
    ASSERT_FALSE(again.has_value());
    // Error 17 is EEXIST, which an exclusive create reports for a link as well, even a dangling
    // one.
    EXPECT_NE(again.error().find("(os error 17)"), std::string::npos) << again.error();
  }
  EXPECT_EQ(read_file_text(fs_, victim.string()).value_or(""), "keep");
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(read_file_text(fs_, path).value_or(""), text);
}

TEST_F(ShellFilesTest, WindowStateRoundTripKeepsOtherWindows) {
  const std::string path = (dir_ / ".window-state.json").string();
  EXPECT_FALSE(load_window_state(fs_, path, "main").has_value());
  // The file already holds another window's entry, so the save has to merge into the JSON rather
  // than write a fresh object.
  write(path, R"({"other":{"width":5,"height":6}})");
  ASSERT_TRUE(save_window_state(fs_, path, "main", {1200, 800, 10, 20, true, false}).has_value());
  auto main = load_window_state(fs_, path, "main");
  ASSERT_TRUE(main.has_value());
  EXPECT_EQ(main->width, 1200);
  EXPECT_EQ(main->height, 800);
  EXPECT_EQ(main->x, 10);
  EXPECT_EQ(main->y, 20);
  EXPECT_TRUE(main->maximized);
  EXPECT_TRUE(load_window_state(fs_, path, "other").has_value());
}

// Each text fails at a different depth: no JSON at all, a zero width, a width of the wrong type,
// and an array where an object is expected. All of them must read as no saved state, not as an
// error or a half-filled one.
TEST_F(ShellFilesTest, DamagedWindowStateCountsAsMissing) {
  const std::string path = (dir_ / ".window-state.json").string();
  for (const char* text : {"{not json", R"({"main":{"width":0,"height":700}})",
                           R"({"main":{"width":"wide","height":700}})", "[]"}) {
    SCOPED_TRACE(text);
    write(path, text);
    EXPECT_FALSE(load_window_state(fs_, path, "main").has_value());
  }
}

// A file goes only if its name starts with "debug", ends with ".log" and it is more than seven
// days old. Exactly seven days is kept and one nanosecond more is deleted. A time in the future
// counts as young.
TEST_F(ShellFilesTest, PruneDeletesOnlyOldLogFiles) {
  const auto now = fs::file_time_type::clock::now();
  const auto day = std::chrono::hours(24);
  const struct {
    const char* name;
    fs::file_time_type written;
    bool kept;
  } cases[] = {
      {"debug.log", now - 8 * day, false},
      {"debug_2026-01-01_00-00-00.log", now - 7 * day, true},
      {"debug_old.log", now - 7 * day - std::chrono::nanoseconds(1), false},
      {"settings.json", now - 30 * day, true},
      {"future-debug.log", now - 30 * day, true},
      {"debug-future.log", now + day, true},
  };
  for (const auto& tc : cases) {
    write(dir_ / tc.name, "x");
    // Set after the write, which would otherwise stamp the file with the current time.
    fs::last_write_time(dir_ / tc.name, tc.written);
  }
  // The folder and the link both have names that fit the pattern, but neither is a regular file.
  // The link's target is 30 days old, so judging the link by its target would wrongly make it old
  // enough.
  fs::create_directory(dir_ / "debug.old.log");
  fs::last_write_time(dir_ / "debug.old.log", now - 400 * day);
  fs::create_symlink(dir_ / "settings.json", dir_ / "debug-link.log");

  // Passing the same now that dated the files keeps the seven-day edge exact, however long the
  // setup took.
  prune_old_logs(fs_, dir_, now);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(fs::exists(dir_ / tc.name), tc.kept);
  }
  EXPECT_TRUE(fs::exists(dir_ / "debug.old.log"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "debug-link.log"));
  prune_old_logs(fs_, dir_ / "missing", now);  // an unlistable folder is skipped
}

// Each line is 99 characters plus a newline, 100 bytes, so ten lines fill the 1000-byte limit. The
// 35 lines therefore make three full files set aside and 500 bytes in debug.log, 3500 in total.
TEST_F(ShellFilesTest, FullLogFileIsSetAsideAndKept) {
  auto sink = std::make_shared<KeepAllRotatingSink>(fs_, dir_ / "debug.log", 1000);
  spdlog::logger logger("rotation-test", sink);
  // The bare message pattern keeps a timestamp or level out of the line, which the byte counts
  // rely on.
  logger.set_pattern("%v");
  const std::string line(99, 'x');
  for (int i = 0; i < 35; ++i) logger.info(line);
  logger.flush();
  int full = 0;
  uintmax_t total = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("debug") && name.ends_with(".log")) << name;
    EXPECT_LE(entry.file_size(), 1000u);
    if (name != "debug.log") ++full;
    total += entry.file_size();
  }
  EXPECT_EQ(full, 3);
  EXPECT_EQ(total, 35u * 100u);  // nothing lost
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST_F(ShellFilesTest, EveryLogLineReachesEachTargetOnce) {
  const auto before = spdlog::default_logger();
  // Neither the "product" nor the "app" folder exists yet, so logging has to create both.
  const LogFiles files{dir_ / "product", dir_ / "app" / "quillory.log"};
  ::testing::internal::CaptureStdout();
  start_logging(fs_, files);
  spdlog::info("one line of the log {}", 42);
  spdlog::default_logger()->flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Puts the earlier logger back before the checks, so later tests don't log into a folder that
  // TearDown removes.
  spdlog::set_default_logger(before);

  const std::string line = "one line of the log 42";
  EXPECT_EQ(count_of(out, line), 1u) << out;
  for (const fs::path& file : {files.app_log_file, files.log_folder / "debug.log"}) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count_of(text, line), 1u) << file;
  }
}

}  // namespace
}  // namespace quillory::shell

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ipc/value_writer.h"
#include "platform/posix_fs.h"
#include "shell/plugins.h"
#include "test_files.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;

// What the page learns of each dropped file: the pictures' bytes, and for anything
// else enough to tell the user why it was not taken.
TEST(DroppedFilesTest, HandsOverPicturesAndNamesTheRest) {
  test::TempDir dir("quillory-drop");
  const std::string root = dir.path();
  test::put(root + "/dot.png", std::string("\x01\x02\x03\xff", 4));
  test::put(root + "/Photo.JPEG", "jpg");
  test::put(root + "/notes.txt", "not a picture");
  fs::create_directories(root + "/folder.png");
  // Over the limit by one byte; sparse, so the test writes nothing of it.
  test::put(root + "/huge.png", "");
  fs::resize_file(root + "/huge.png", 26214401);
  test::put(root + "/\xff-odd.png", "x");

  const struct {
    std::string name;
    std::string mime;
    uint64_t size;
    nlohmann::json bytes;
    bool error;
  } cases[] = {
      {"dot.png", "image/png", 4, {1, 2, 3, 255}, false},
      {"Photo.JPEG", "image/jpeg", 3, {'j', 'p', 'g'}, false},
      {"notes.txt", "text/plain", 13, nullptr, false},
      {"folder.png", "inode/directory", 0, nullptr, false},
      {"huge.png", "image/png", 26214401, nullptr, false},
      {"gone.png", "image/png", 0, nullptr, true},
      // A name that is not UTF-8 still gives a readable answer.
      {"\xff-odd.png", "image/png", 1, {'x'}, false},
  };
  platform::PosixFs posix;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Read back from the text that the command tool writes, bytes as numbers.
    const ipc::OrderedJson value = dropped_file(posix, root + "/" + tc.name);
    EXPECT_EQ(value["bytes"].is_binary(), !tc.bytes.is_null());
    const nlohmann::json entry = nlohmann::json::parse(*ipc::encode_compact(value));
    EXPECT_EQ(entry["mime"], tc.mime);
    EXPECT_EQ(entry["size"], tc.size);
    EXPECT_EQ(entry["bytes"], tc.bytes);
    EXPECT_EQ(entry.contains("error"), tc.error);
    if (tc.name.starts_with('\xff')) {
      EXPECT_EQ(entry["name"], "\xef\xbf\xbd-odd.png");
    } else {
      EXPECT_EQ(entry["name"], tc.name);
    }
  }
}

}  // namespace
}  // namespace quillory::shell

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/posix_fs.h"
#include "shell/file_gate.h"
#include "test_files.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;
using Use = app::FileGrants::Use;

class FileGateTest : public ::testing::Test {
 protected:
  FileGateTest() : grants_(posix_, true) {
    const std::string r = dir_.path();
    test::put(r + "/v/n.md", "note");
    test::put(r + "/v/.quillory/settings.json", "{}");
    test::put(r + "/themes/dark.css", "css");
    test::put(r + "/out/secret.md", "secret");
    test::put(r + "/out/picked.css", "css");
    fs::create_directories(r + "/tmp/sub");
    fs::create_directory_symlink(r + "/v/.quillory", r + "/v/l");
    fs::create_directory_symlink(r + "/out", r + "/v/away");
    grants_.grant(r + "/out/picked.css", Use::kOpen);
    grants_.grant(r + "/out/export.html", Use::kSave);
    view_ = {false, r + "/v", r + "/themes", r + "/tmp", &grants_};
  }

  test::TempDir dir_;
  platform::PosixFs posix_;
  app::FileGrants grants_;
  GateView view_;
  FileGate gate_;
};

TEST_F(FileGateTest, TheVaultTheThemesAndWhatTheUserChoseForItsUse) {
  const std::string r = dir_.path();
  const struct {
    std::string path;
    Reach reach;
    bool allowed;
  } cases[] = {
      {r + "/v/n.md", Reach::kRead, true},
      {r + "/v/n.md", Reach::kWrite, true},
      {r + "/v/new/deep.md", Reach::kWrite, true},
      {r + "/v", Reach::kRead, true},
      {r + "/v/.quillory/settings.json", Reach::kRead, false},
      {r + "/v/./.quillory", Reach::kLook, false},
      {r + "/v/l/settings.json", Reach::kRead, false},
      {r + "/v/l/plugins/x/main.js", Reach::kWrite, false},
      {r + "/v/away/secret.md", Reach::kRead, false},
      {r + "/v/../out/secret.md", Reach::kRead, false},
      {r + "/themes/dark.css", Reach::kWrite, true},
      {r + "/themes", Reach::kOpen, true},
      {r + "/out/picked.css", Reach::kRead, true},
      {r + "/out/picked.css", Reach::kWrite, false},
      {r + "/out/export.html", Reach::kWrite, true},
      {r + "/out/export.html", Reach::kOpen, true},
      {r + "/out/export.html", Reach::kRead, false},
      {r + "/out/secret.md", Reach::kRead, false},
      {r + "/out", Reach::kRead, false},
      {r + "/tmp/quillory-plugin-x-1.0-ab12.zip", Reach::kCreateNew, true},
      {r + "/tmp/quillory-plugin-x-1.0-ab12.zip", Reach::kWrite, false},
      {r + "/tmp/quillory-plugin-x-1.0-ab12.zip", Reach::kRead, false},
      // The shell writes the print page itself; the page makes no such file.
      {r + "/tmp/quillory-print-Plan-cd34.html", Reach::kCreateNew, false},
      {r + "/tmp/other.zip", Reach::kCreateNew, false},
      {r + "/tmp/sub/quillory-plugin-x.zip", Reach::kCreateNew, false},
      {"relative/n.md", Reach::kRead, false},
      {"", Reach::kLook, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = gate_.check(view_, c.path, c.reach);
    EXPECT_EQ(checked.has_value(), c.allowed) << (checked ? *checked : checked.error());
  }
  EXPECT_EQ(*gate_.check(view_, r + "/v//./n.md", Reach::kRead), r + "/v/n.md");
  EXPECT_EQ(gate_.check(view_, r + "/out/secret.md", Reach::kRead).error(),
            "forbidden path: " + r + "/out/secret.md");
}

TEST_F(FileGateTest, AScratchFileCreatedByThePageMayBeUsedAndInstalledFrom) {
  const std::string zip = dir_.path() + "/tmp/quillory-plugin-x-1.0-ab12.zip";
  test::put(zip, "PK");
  gate_.created(view_, zip, &grants_);
  EXPECT_TRUE(gate_.check(view_, zip, Reach::kRead));
  EXPECT_TRUE(gate_.check(view_, zip, Reach::kWrite));
  EXPECT_TRUE(grants_.granted(zip, Use::kOpen));
  // A file of the vault made the same way is no scratch file.
  gate_.created(view_, dir_.path() + "/v/n.md", &grants_);
  EXPECT_FALSE(grants_.granted(dir_.path() + "/v/n.md", Use::kOpen));
}

TEST_F(FileGateTest, NothingAtAllWhileTheVaultIsLocked) {
  view_.locked = true;
  for (const std::string& path : {dir_.path() + "/v/n.md", dir_.path() + "/themes/dark.css",
                                  dir_.path() + "/out/picked.css"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(gate_.check(view_, path, Reach::kRead).error(), "Vault is locked");
    EXPECT_EQ(vault_file(view_, path).error(), "Vault is locked");
  }
  view_.locked = false;
  EXPECT_EQ(*vault_file(view_, dir_.path() + "/v/n.md"), dir_.path() + "/v/n.md");
  EXPECT_EQ(vault_file(view_, dir_.path() + "/v/l/settings.json").error(), "forbidden path");
}

}  // namespace
}  // namespace quillory::shell

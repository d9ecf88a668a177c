#include <gtest/gtest.h>

#include <filesystem>

#include "platform/faulty_fs.h"
#include "platform/posix_fs.h"
#include "shell/file_calls.h"
#include "shell/file_gate.h"
#include "test_files.h"

namespace quillory::shell {
namespace {

namespace fs = std::filesystem;
using Use = app::FileGrants::Use;

class FileGateTest : public ::testing::Test {
 protected:
  FileGateTest() : grants_(posix_) {
    const std::string r = dir_.path();
    test::put(r + "/v/n.md", "note");
    test::put(r + "/v/.quillory/settings.json", "{}");
    test::put(r + "/themes/dark.css", "css");
    test::put(r + "/out/secret.md", "secret");
    test::put(r + "/out/picked.css", "css");
    fs::create_directories(r + "/tmp/sub");
    fs::create_directory_symlink(r + "/v/.quillory", r + "/v/l");
    fs::create_directory_symlink(r + "/out", r + "/v/away");
    test::put(r + "/v/sub/deep.md", "deep");
    fs::create_directory_symlink(r + "/v/sub", r + "/v/inner");
    grants_.grant(r + "/out/picked.css", Use::kOpen);
    grants_.grant(r + "/out/export.html", Use::kSave);
    view_ = {false, r + "/v", r + "/themes", r + "/tmp", &grants_, &posix_};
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
    EXPECT_EQ(checked.has_value(), c.allowed) << (checked ? checked->path : checked.error().text);
  }
  EXPECT_EQ(gate_.check(view_, r + "/v//./n.md", Reach::kRead)->path, r + "/v/n.md");
  // A call acts where the links lead, below the place it lies in.
  auto linked = gate_.check(view_, r + "/v/inner/deep.md", Reach::kWrite);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->root, fs::canonical(r + "/v").string());
  EXPECT_EQ(linked->rel, "sub/deep.md");
  auto chosen = gate_.check(view_, r + "/out/export.html", Reach::kWrite);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->root, fs::canonical(r + "/out").string());
  EXPECT_EQ(chosen->rel, "export.html");
  EXPECT_EQ(gate_.check(view_, r + "/out/secret.md", Reach::kRead).error().text,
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
    EXPECT_EQ(gate_.check(view_, path, Reach::kRead).error().text, "Vault is locked");
    EXPECT_EQ(vault_file(view_, path).error(), "Vault is locked");
  }
  view_.locked = false;
  EXPECT_EQ(*vault_file(view_, dir_.path() + "/v/n.md"), dir_.path() + "/v/n.md");
  EXPECT_EQ(vault_file(view_, dir_.path() + "/v/l/settings.json").error(), "forbidden path");
}

// Between the gate's check and the call, another process may put a link where the
// call goes: the call then fails, and nothing outside the place is read or written.
TEST_F(FileGateTest, ALinkSwappedInAfterTheCheckFailsTheCall) {
  using platform::FsOp;
  const std::string r = dir_.path();
  const std::string secret = r + "/out/secret.md";
  test::put(r + "/v/notes/log.md", "log");
  test::put(r + "/v/notes/b.md", "b");
  platform::FaultyFs faulty(posix_);
  const auto place = [&](const std::string& path) {
    auto checked = gate_.check(view_, path, Reach::kWrite);
    EXPECT_TRUE(checked) << checked.error().text;
    return *checked;
  };
  const auto link_at = [&](const std::string& path, const std::string& target) {
    fs::remove_all(path);
    fs::create_symlink(target, path);
  };

  // An append, the file swapped for a link just before it is opened.
  const GatePlace log = place(r + "/v/notes/log.md");
  faulty.before_nth(FsOp::kOpenAppend, 1, [&] { link_at(r + "/v/notes/log.md", secret); });
  auto appended = write_place(faulty, log, " more", WriteMode::kAppend);
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error(),
            "failed to open file " + r +
                "/v/notes/log.md: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::slurp(secret), "secret");

  // A read, likewise.
  fs::remove(r + "/v/notes/log.md");
  test::put(r + "/v/notes/log.md", "log");
  faulty.before_nth(FsOp::kOpenRead, 1, [&] { link_at(r + "/v/notes/log.md", secret); });
  EXPECT_FALSE(read_place(faulty, log));

  // A replacement whose file became a link replaces the link, not the file it names.
  const GatePlace b = place(r + "/v/notes/b.md");
  faulty.before_nth(FsOp::kRename, 1, [&] { link_at(r + "/v/notes/b.md", secret); });
  ASSERT_TRUE(write_place(faulty, b, "new b", WriteMode::kReplace));
  EXPECT_EQ(test::slurp(secret), "secret");
  EXPECT_FALSE(fs::is_symlink(r + "/v/notes/b.md"));
  EXPECT_EQ(test::slurp(r + "/v/notes/b.md"), "new b");

  // A folder on the way swapped for a link out of the vault: nothing lands there.
  const GatePlace fresh = place(r + "/v/notes/fresh.md");
  faulty.before_nth(FsOp::kOpenDir, 2, [&] {
    fs::rename(r + "/v/notes", r + "/v/notes-moved");
    fs::create_directory_symlink(r + "/out", r + "/v/notes");
  });
  EXPECT_FALSE(write_place(faulty, fresh, "x", WriteMode::kReplace));
  EXPECT_FALSE(fs::exists(r + "/out/fresh.md"));
}

// A dialog starts where the page names only inside the vault (not its own folder), in
// the folder of the user's last answer itself, or, to save, in the themes folder; anywhere else
// named, through a link too, it starts in the last pick, else the vault, else the fallback, a save
// dialog keeping the name proposed.
TEST_F(FileGateTest, ADialogStartsOnlyWhereTheUserOrTheVaultIs) {
  const std::string r = dir_.path();
  fs::create_directories(r + "/home/.config/autostart");
  fs::create_directories(r + "/picked/site");
  fs::create_directory_symlink(r + "/home/.config", r + "/picked/config");
  const std::string picked = r + "/picked";
  const std::string fallback = r + "/home";
  const struct {
    std::string last_pick;
    std::optional<std::string> default_path;
    bool save;
    std::string folder;
    std::string name;
  } cases[] = {
      {"", r + "/home/.config/autostart/report.desktop", true, r + "/v", "report.desktop"},
      {picked, r + "/home/.config/autostart/report.desktop", true, picked, "report.desktop"},
      {picked, r + "/home/.config/autostart", false, picked, ""},
      {picked, r + "/home/.config/autostart/x.desktop", false, picked, ""},
      {"", "/", false, r + "/v", ""},
      {"", "../../home/.config/autostart/r.desktop", true, r + "/v", "r.desktop"},
      {"", std::nullopt, true, r + "/v", ""},
      {"", "report.zip", true, r + "/v", "report.zip"},
      // Through a link of the vault or of the pick that leads out.
      {picked, r + "/v/away/x.md", true, picked, "x.md"},
      {picked, r + "/picked/config/autostart/r.desktop", true, picked, "r.desktop"},
      {"", r + "/v/l/plugins/evil/main.js", true, r + "/v", "main.js"},
      {"", r + "/v/.quillory", false, r + "/v", ""},
      // Where the vault, the pick and the themes are, as named.
      {"", r + "/v/sub/summary.md", true, r + "/v/sub", "summary.md"},
      {"", r + "/v/inner", false, r + "/v/inner", ""},
      {"", r + "/v/n.md", false, r + "/v", "n.md"},
      {picked, r + "/picked/summary.md", true, picked, "summary.md"},
      // Below the last pick is no place the user answered: that is often the home folder.
      {picked, r + "/picked/site", false, picked, ""},
      {fallback, r + "/home/.config/autostart/report.desktop", true, fallback, "report.desktop"},
      {"", r + "/themes/new.css", true, r + "/themes", "new.css"},
      {"", r + "/themes", false, r + "/v", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_path.value_or("(none)") + " after " + c.last_pick);
    const DialogStart start = dialog_start(
        view_, c.last_pick, fallback,
        c.default_path ? std::optional<std::string_view>(*c.default_path) : std::nullopt, c.save);
    EXPECT_EQ(start.folder, c.folder);
    EXPECT_EQ(start.name, c.name);
  }
  // Without a vault, and with a last pick gone since, the fallback.
  GateView none = view_;
  none.vault_root.clear();
  const DialogStart start = dialog_start(none, r + "/gone", fallback, std::nullopt, false);
  EXPECT_EQ(start.folder, fallback);
}

}  // namespace
}  // namespace quillory::shell

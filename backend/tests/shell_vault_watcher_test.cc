#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix_fs.h"
#include "shell/vault_watcher.h"
#include "storage/fs_provider.h"
#include "test_files.h"

namespace quillory::shell {
namespace {

using namespace std::chrono_literals;

// Keeps the payload of every "vault:changed" the watcher emits.
class ChangeRecorder final : public app::AppHandle {
 public:
  void emit(std::string_view event, const ipc::OrderedJson& payload) override {
    if (event != vault::kVaultChangedEvent) return;
    std::lock_guard hold(mu_);
    told_.push_back(payload.dump());
  }
  uint64_t listen(std::string_view, std::function<void(const ipc::Json&)>) override { return 1; }
  void unlisten(uint64_t) override {}
  void exit(int) override {}

  // True once an emitted change names `path`.
  bool told_of(const std::string& path) {
    std::lock_guard hold(mu_);
    for (const std::string& payload : told_) {
      if (payload.find(path) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> told_;
};

// Runs the main loop, adding a new note "{dir}/{stem}-N.md" every tenth of a second
// (the watcher may take a moment to watch a new folder), until the watcher has told of
// one, or gives up after a while.
bool main_loop_tells_of_new_notes(ChangeRecorder& handle, const std::string& dir,
                                  const std::string& stem) {
  const std::string named = dir + "/" + stem + "-";
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  auto write_next = std::chrono::steady_clock::now();
  for (int n = 0; !handle.told_of(named);) {
    const auto now = std::chrono::steady_clock::now();
    if (now > give_up) return false;
    if (now >= write_next) {
      test::put(named + std::to_string(n++) + ".md", "# New\n");
      write_next = now + 100ms;
    }
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Everything the main loop has ready to run, run now.
void run_what_is_due() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

// A switch of vault holds the vault state while it puts the new provider in, as the
// move back to plain files does; a check that finds the state busy at that moment
// must still end with the new folder watched.
TEST(VaultWatcherTest, FollowsAProviderReplacedWhileTheVaultStateIsHeld) {
  test::TempDir first("qwatch-first");
  test::TempDir second("qwatch-second");
  platform::PosixFs fs;
  ChangeRecorder handle;
  app::AppContext ctx{fs,
                      handle,
                      {},
                      storage::AppStorage(storage::open_fs_provider(first.path(), fs, std::cerr)),
                      storage::LockStateManager({}),
                      storage::DbState({first.path(), std::nullopt, std::nullopt, false}),
                      storage::StartupError(std::nullopt)};
  VaultWatcher watcher(ctx, handle);

  ASSERT_TRUE(main_loop_tells_of_new_notes(handle, first.path(), "Before"));

  std::promise<void> replaced;
  std::promise<void> release;
  std::thread switcher([&] {
    auto db = ctx.db_state.lock_ignoring_poison();
    EXPECT_TRUE(ctx.storage.replace(storage::open_fs_provider(second.path(), fs, std::cerr)));
    db->vault_path = second.path();
    replaced.set_value();
    release.get_future().wait();
  });
  replaced.get_future().wait();
  // The check the replacement asked for runs now, while the state is still held.
  run_what_is_due();
  release.set_value();
  switcher.join();

  EXPECT_TRUE(main_loop_tells_of_new_notes(handle, second.path(), "After"));
}

}  // namespace
}  // namespace quillory::shell

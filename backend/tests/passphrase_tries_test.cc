#include "vault/passphrase_tries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "db_test_support.h"
#include "locked_vault.h"
#include "platform/posix_fs.h"
#include "vault/lock_commands.h"

namespace quillory::vault {
namespace {

using std::chrono::milliseconds;
using Verdict = PassphraseTries::Verdict;

constexpr std::string_view kDb = "/v/.quillory/quillory.db";

// Records each pause instead of taking it.
struct Pauses {
  std::vector<int64_t> taken;
  PassphraseTries::Sleep sleep() {
    return [this](milliseconds wait) { taken.push_back(wait.count()); };
  }
};

TEST(PassphraseTriesTest, FiveWrongTriesAreFreeThenEachWaitsDoublingToThirtyTimes) {
  Pauses pauses;
  PassphraseTries tries(milliseconds(1000), pauses.sleep());
  std::vector<std::string> texts;
  for (int i = 0; i < 12; ++i) {
    const auto outcome = tries.attempt(kDb, [] { return Verdict::kWrong; });
    EXPECT_EQ(outcome.wrong_in_a_row, static_cast<unsigned>(i + 1));
    texts.push_back(outcome.wrong_text());
  }
  EXPECT_EQ(pauses.taken, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_EQ(texts[3], "Incorrect passphrase");
  EXPECT_EQ(texts[4], "Incorrect passphrase (5 wrong in a row: the next one is checked after 1 s)");
  EXPECT_EQ(texts[11],
            "Incorrect passphrase (12 wrong in a row: the next one is checked after 30 s)");

  // A right one still waits its turn, then ends the run; a failure of another kind
  // neither counts nor ends it.
  pauses.taken.clear();
  tries.attempt(kDb, [] { return Verdict::kUndecided; });
  EXPECT_EQ(tries.attempt(kDb, [] { return Verdict::kRight; }).wrong_in_a_row, 0u);
  for (int i = 0; i < 5; ++i) tries.attempt(kDb, [] { return Verdict::kWrong; });
  EXPECT_EQ(pauses.taken, (std::vector<int64_t>{30000, 30000}));

  PassphraseTries quick(milliseconds(5), [](milliseconds) {});
  for (int i = 0; i < 6; ++i) quick.attempt(kDb, [] { return Verdict::kWrong; });
  EXPECT_EQ(quick.attempt(kDb, [] { return Verdict::kWrong; }).wrong_text(),
            "Incorrect passphrase (7 wrong in a row: the next one is checked after 20 ms)");
}

TEST(PassphraseTriesTest, TriesSentAtOnceAreCheckedOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  PassphraseTries tries(milliseconds(1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      tries.attempt(kDb, [&] {
        most = std::max(most.load(), ++inside);
        std::this_thread::sleep_for(milliseconds(2));
        --inside;
        return Verdict::kWrong;
      });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  // All eight were counted: the next one waits 1 ms doubled three times.
  EXPECT_EQ(tries.attempt(kDb, [] { return Verdict::kWrong; }).wrong_in_a_row, 9u);
}

// With a record, the count of each database file outlives the tries that made it (a
// restart) and is shared with tries elsewhere (another process), which take turns.
TEST(PassphraseTriesTest, ARecordKeepsEachFilesCountAcrossRestartsAndProcesses) {
  storage::testing::TempDir dir;
  platform::PosixFs fs;
  const PassphraseTries::Record record{&fs, dir.file("state/tries")};
  Pauses pauses;
  {
    PassphraseTries first(milliseconds(1000), pauses.sleep(), record);
    for (int i = 0; i < 5; ++i) first.attempt(kDb, [] { return Verdict::kWrong; });
    first.attempt(kDb, [] { return Verdict::kUndecided; });
  }
  PassphraseTries second(milliseconds(1000), pauses.sleep(), record);
  // Another spelling of the same file; another file has a count of its own.
  const auto again = second.attempt("/v/./.quillory//quillory.db", [] { return Verdict::kWrong; });
  EXPECT_EQ(again.wrong_in_a_row, 6u);
  // The undecided try after five wrong ones waited too, as did the sixth.
  EXPECT_EQ(pauses.taken, (std::vector<int64_t>{1000, 1000}));
  EXPECT_EQ(
      second.attempt("/w/.quillory/quillory.db", [] { return Verdict::kWrong; }).wrong_in_a_row,
      1u);
  EXPECT_EQ(second.attempt(kDb, [] { return Verdict::kRight; }).wrong_in_a_row, 0u);
  EXPECT_EQ(PassphraseTries(milliseconds(1), {}, record)
                .attempt(kDb, [] { return Verdict::kWrong; })
                .wrong_in_a_row,
            1u);

  // Tries of separate owners (as of two processes) wait for each other's turn.
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::unique_ptr<PassphraseTries>> owners;
  for (int t = 0; t < 4; ++t) {
    owners.push_back(
        std::make_unique<PassphraseTries>(milliseconds(1), PassphraseTries::Sleep{}, record));
  }
  {
    std::vector<std::jthread> threads;
    for (auto& owner : owners) {
      threads.emplace_back([&] {
        for (int i = 0; i < 3; ++i) {
          owner->attempt(kDb, [&] {
            most = std::max(most.load(), ++inside);
            std::this_thread::sleep_for(milliseconds(2));
            --inside;
            return Verdict::kWrong;
          });
        }
      });
    }
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(owners[0]->attempt(kDb, [] { return Verdict::kWrong; }).wrong_in_a_row, 14u);
}

// Both commands feed the one count: guessing through the check is as slow as
// through the unlock.
class GuessingTest : public testing::LockedVaultTest {};

TEST_F(GuessingTest, CheckAndUnlockShareTheRunOfWrongPassphrases) {
  Pauses pauses;
  PassphraseTries tries(milliseconds(1000), pauses.sleep());
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries, "px"), "locked");
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, tries, "py").error().to_display(),
            "Incorrect passphrase");
  EXPECT_EQ(unlock_db(posix_, storage_, lock_state_, db_state_, tries, "pz").error().to_display(),
            "Incorrect passphrase (5 wrong in a row: the next one is checked after 1 s)");
  EXPECT_TRUE(pauses.taken.empty());
  // Asking whether the file exists is no try.
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries, std::nullopt), "db_exists");
  EXPECT_EQ(check_db_passphrase(posix_, db_state_, tries, "pw"), "unlocked");
  EXPECT_EQ(pauses.taken, std::vector<int64_t>{1000});

  // After an unlock the kept verifier answers, under the same count.
  ASSERT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries, "pw"));
  ASSERT_TRUE(lock_db(lock_state_, db_state_));
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(
        unlock_db(posix_, storage_, lock_state_, db_state_, tries, "p" + std::to_string(i)));
  EXPECT_EQ(pauses.taken, (std::vector<int64_t>{1000, 1000}));
  EXPECT_TRUE(lock_state_.is_locked());
  EXPECT_TRUE(unlock_db(posix_, storage_, lock_state_, db_state_, tries, "pw"));
  EXPECT_FALSE(lock_state_.is_locked());
  EXPECT_EQ(pauses.taken, (std::vector<int64_t>{1000, 1000, 2000}));
}

}  // namespace
}  // namespace quillory::vault

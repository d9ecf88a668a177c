#include "vault/passphrase_tries.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "platform/runtime.h"

namespace quillory::vault {
namespace {

std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

}  // namespace

PassphraseTries::PassphraseTries(std::chrono::milliseconds first_wait, Sleep sleep)
    : first_wait_(first_wait),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(wait);
      })) {}

std::chrono::milliseconds PassphraseTries::wait_after(unsigned wrong) const {
  if (wrong < kFreeWrongTries) return std::chrono::milliseconds(0);
  // 1, 2, 4, 8, 16, then the cap: the shift stays far from overflowing.
  const unsigned doublings = std::min(wrong - kFreeWrongTries, 16u);
  return first_wait_ * std::min<int64_t>(int64_t{1} << doublings, kMaxWaitFactor);
}

PassphraseTries::Outcome PassphraseTries::attempt(const std::function<Verdict()>& check) {
  Outcome outcome{Verdict::kUndecided, 0, std::chrono::milliseconds(0)};
  // Waiting for a turn, for the pause and for the check blocks the thread for long:
  // the runtime gets a stand-in worker meanwhile. The pause is taken with the mutex
  // held, so that a second try sent meanwhile waits for this one, then for its own.
  platform::block_in_place([&] {
    std::lock_guard lock(mutex_);
    if (const auto wait = wait_after(wrong_in_a_row_); wait.count() > 0) sleep_(wait);
    outcome.verdict = check();
    if (outcome.verdict == Verdict::kRight) wrong_in_a_row_ = 0;
    if (outcome.verdict == Verdict::kWrong) ++wrong_in_a_row_;
    outcome.wrong_in_a_row = wrong_in_a_row_;
    outcome.next_wait = wait_after(wrong_in_a_row_);
  });
  return outcome;
}

std::string PassphraseTries::Outcome::wrong_text() const {
  if (next_wait.count() == 0) return "Incorrect passphrase";
  return fmt::format("Incorrect passphrase ({} wrong in a row: the next one is checked after {})",
                     wrong_in_a_row, duration_text(next_wait));
}

}  // namespace quillory::vault

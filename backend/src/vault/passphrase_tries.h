// The wrong passphrases of this run, whoever sends them (the page, a plug-in, the
// command tool): after kFreeWrongTries wrong ones in a row, each further try waits
// before it is checked, the first wait doubling with every try up to kMaxWaitFactor
// times it (1 s up to 30 s unless the run asks otherwise). A right passphrase ends the
// run of wrong ones. Tries are checked one at a time, so that many sent at once wait
// in turn instead of side by side.
//
// Thread rule: every method may be called from any thread. Lock order: the tries'
// mutex comes before DbState, AppStorage and LockStateManager (a check takes them).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace quillory::vault {

class PassphraseTries {
 public:
  static constexpr unsigned kFreeWrongTries = 5;
  static constexpr unsigned kMaxWaitFactor = 30;
  static constexpr std::chrono::milliseconds kFirstWait{1000};

  // Waits out a pause; by default the calling thread sleeps.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  explicit PassphraseTries(std::chrono::milliseconds first_wait = kFirstWait, Sleep sleep = {});

  PassphraseTries(const PassphraseTries&) = delete;
  PassphraseTries& operator=(const PassphraseTries&) = delete;

  enum class Verdict {
    kRight,
    kWrong,
    kUndecided,  // the check failed for another reason: nothing is counted
  };

  struct Outcome {
    Verdict verdict;
    unsigned wrong_in_a_row;              // counted with this try
    std::chrono::milliseconds next_wait;  // what the next try will meet

    // "Incorrect passphrase", and once tries are slowed down how many were wrong in
    // a row and how long the next one waits.
    std::string wrong_text() const;
  };

  // Waits as long as the run of wrong tries asks, then runs `check` and counts its
  // verdict. The next try waits for this one to end.
  Outcome attempt(const std::function<Verdict()>& check);

 private:
  std::chrono::milliseconds wait_after(unsigned wrong) const;

  // Constant after construction.
  const std::chrono::milliseconds first_wait_;
  const Sleep sleep_;

  std::mutex mutex_;             // held for a whole try, its wait included
  unsigned wrong_in_a_row_ = 0;  // guarded by mutex_
};

}  // namespace quillory::vault

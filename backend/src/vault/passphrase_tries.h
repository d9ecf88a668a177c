// The wrong passphrases given for each database file, whoever sends them (the page, a
// plug-in, the command tool): after kFreeWrongTries wrong ones in a row, each further
// try waits before it is checked, the first wait doubling with every try up to
// kMaxWaitFactor times it (1 s up to 30 s unless the run asks otherwise). A right
// passphrase ends the run of wrong ones. Tries are checked one at a time, so that many
// sent at once wait in turn instead of side by side.
//
// With a record (the application's own state folder), the run of wrong ones of each
// file is kept there too and survives a restart: every try, in any process, takes the
// file's lock in the record for its whole turn, reads the count, waits, checks and
// writes the count back, so that processes started one after another or side by side
// guess no faster than one.
//
// Thread rule: every method may be called from any thread. Lock order: the tries'
// mutex comes before DbState, AppStorage and LockStateManager (a check takes them).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillory::platform {
class Fs;
}

namespace quillory::vault {

class PassphraseTries {
 public:
  static constexpr unsigned kFreeWrongTries = 5;
  static constexpr unsigned kMaxWaitFactor = 30;
  static constexpr std::chrono::milliseconds kFirstWait{1000};

  // Waits out a pause; by default the calling thread sleeps.
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // Where the counts are kept between runs: the folder `dir` (made when missing),
  // through `fs`, which must outlive the tries.
  struct Record {
    platform::Fs* fs = nullptr;
    std::string dir;
  };

  explicit PassphraseTries(std::chrono::milliseconds first_wait = kFirstWait, Sleep sleep = {},
                           std::optional<Record> record = std::nullopt);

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

  // Waits as long as the run of wrong tries at the database file `db_path` asks, then
  // runs `check` and counts its verdict. The next try waits for this one to end. A
  // record that cannot be read or written is logged and the count of this run goes on.
  Outcome attempt(std::string_view db_path, const std::function<Verdict()>& check);

 private:
  std::chrono::milliseconds wait_after(unsigned wrong) const;

  // Constant after construction.
  const std::chrono::milliseconds first_wait_;
  const Sleep sleep_;
  const std::optional<Record> record_;

  std::mutex mutex_;  // held for a whole try, its wait included
  std::map<std::string, unsigned, std::less<>> wrong_in_a_row_;  // guarded by mutex_
};

}  // namespace quillory::vault

#include "vault/passphrase_tries.h"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "platform/fs.h"
#include "platform/runtime.h"

namespace quillory::vault {
namespace {

std::string duration_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt::format("{} s", wait.count() / 1000);
  return fmt::format("{} ms", wait.count());
}

// How often a try asks again for the lock that another process's try holds.
constexpr std::chrono::milliseconds kLockPoll{10};

// The record of one database file, its lock held for as long as this lives.
class HeldRecord {
 public:
  // Locks the record of the file whose resolved path is `where`, waiting for a try
  // in another process to end; none when the record cannot be used (logged).
  static std::optional<HeldRecord> take(const PassphraseTries::Record& record,
                                        std::string_view where) {
    platform::Fs& fs = *record.fs;
    unsigned char digest[16];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(where.data()),
                       where.size(), nullptr, 0);
    std::string name;
    for (unsigned char b : digest) name += fmt::format("{:02x}", b);
    const std::string base = platform::join_path(record.dir, name);
    const auto failed = [&](const platform::FsError& e) {
      spdlog::warn("[lock] the record of wrong passphrases {} cannot be used: {}", e.path,
                   e.message());
      return std::nullopt;
    };
    if (auto made = record.fs->create_dirs(record.dir); !made) return failed(made.error());
    auto file = fs.open_lock_file(base + ".lock");
    if (!file) return failed(file.error());
    while (true) {
      auto locked = fs.try_lock(*file);
      if (!locked) {
        (void)fs.close(*file);
        return failed(locked.error());
      }
      if (*locked) break;
      std::this_thread::sleep_for(kLockPoll);
    }
    return HeldRecord(fs, *file, base + ".count");
  }

  HeldRecord(HeldRecord&& other) noexcept
      : fs_(other.fs_),
        lock_(std::exchange(other.lock_, platform::FileHandle{})),
        count_path_(std::move(other.count_path_)) {}
  HeldRecord& operator=(HeldRecord&&) = delete;
  ~HeldRecord() {
    if (lock_.id >= 0) (void)fs_->close(lock_);
  }

  // The wrong ones in a row recorded so far: 0 without a record yet, none when the
  // record cannot be read as a count.
  std::optional<unsigned> read() const {
    auto text = fs_->read_file(count_path_, 32);
    if (!text) {
      if (text.error().code == ENOENT) return 0u;
      spdlog::warn("[lock] cannot read {}: {}", count_path_, text.error().message());
      return std::nullopt;
    }
    unsigned count = 0;
    const char* end = text->data() + text->size();
    if (std::from_chars(text->data(), end, count).ptr != end) return std::nullopt;
    return count;
  }

  void write(unsigned count) const {
    auto written = count == 0 ? fs_->remove_file(count_path_)
                              : fs_->write_atomic(count_path_, std::to_string(count));
    if (!written && written.error().code != ENOENT) {
      spdlog::warn("[lock] cannot record the wrong passphrases in {}: {}", count_path_,
                   written.error().message());
    }
  }

 private:
  HeldRecord(platform::Fs& fs, platform::FileHandle lock, std::string count_path)
      : fs_(&fs), lock_(lock), count_path_(std::move(count_path)) {}

  platform::Fs* fs_;
  platform::FileHandle lock_;
  std::string count_path_;
};

}  // namespace

PassphraseTries::PassphraseTries(std::chrono::milliseconds first_wait, Sleep sleep,
                                 std::optional<Record> record)
    : first_wait_(first_wait),
      sleep_(sleep ? std::move(sleep) : Sleep([](std::chrono::milliseconds wait) {
        std::this_thread::sleep_for(wait);
      })),
      record_(std::move(record)) {}

std::chrono::milliseconds PassphraseTries::wait_after(unsigned wrong) const {
  if (wrong < kFreeWrongTries) return std::chrono::milliseconds(0);
  // 1, 2, 4, 8, 16, then the cap: the shift stays far from overflowing.
  const unsigned doublings = std::min(wrong - kFreeWrongTries, 16u);
  return first_wait_ * std::min<int64_t>(int64_t{1} << doublings, kMaxWaitFactor);
}

PassphraseTries::Outcome PassphraseTries::attempt(std::string_view db_path,
                                                  const std::function<Verdict()>& check) {
  Outcome outcome{Verdict::kUndecided, 0, std::chrono::milliseconds(0)};
  // Two spellings of one file share its count.
  const std::string where = record_ && db_path.starts_with('/')
                                ? platform::resolve_path(*record_->fs, db_path)
                                : std::string(db_path);
  // Waiting for a turn, for the pause and for the check blocks the thread for long:
  // the runtime gets a stand-in worker meanwhile. The pause is taken with the mutex
  // (and the record's lock) held, so that a second try sent meanwhile waits for this
  // one, then for its own.
  platform::block_in_place([&] {
    std::lock_guard lock(mutex_);
    const std::optional<HeldRecord> held =
        record_ ? HeldRecord::take(*record_, where) : std::nullopt;
    unsigned& wrong = wrong_in_a_row_[where];
    // A record that cannot be read never lowers what this run counted itself.
    if (held) wrong = std::max(wrong, held->read().value_or(wrong));
    if (const auto wait = wait_after(wrong); wait.count() > 0) sleep_(wait);
    outcome.verdict = check();
    if (outcome.verdict == Verdict::kRight) wrong = 0;
    if (outcome.verdict == Verdict::kWrong) ++wrong;
    if (held && outcome.verdict != Verdict::kUndecided) held->write(wrong);
    outcome.wrong_in_a_row = wrong;
    outcome.next_wait = wait_after(wrong);
  });
  return outcome;
}

std::string PassphraseTries::Outcome::wrong_text() const {
  if (next_wait.count() == 0) return "Incorrect passphrase";
  return fmt::format("Incorrect passphrase ({} wrong in a row: the next one is checked after {})",
                     wrong_in_a_row, duration_text(next_wait));
}

}  // namespace quillory::vault

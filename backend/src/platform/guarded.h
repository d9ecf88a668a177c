// Guarded<T>: a value behind its own mutex that remembers when a holder failed.
//
// A holder that leaves its critical section by an exception marks the value poisoned:
// whatever it was changing may be half done, so later users are told instead of
// silently reading it. Thread rule: every method may be called from any thread.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillory::platform {

// The text users answer when they meet a poisoned value.
inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  // Access to the value while the lock is held. Leaving the guard's scope by an
  // exception that started while it was held poisons the value.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mu_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guarded& owner, std::try_to_lock_t)
        : owner_(&owner),
          lock_(owner.mu_, std::try_to_lock),
          exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock. Fails with kPoisonedLock, after releasing it, when poisoned.
  [[nodiscard]] std::expected<Guard, std::string> lock() {
    Guard guard(*this);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    return guard;
  }

  // Like lock(), without waiting: nothing while another holder has the lock, for a
  // caller on a thread that must not wait (the window's).
  [[nodiscard]] std::optional<std::expected<Guard, std::string>> try_lock() {
    Guard guard(*this, std::try_to_lock);
    if (!guard.lock_.owns_lock()) return std::nullopt;
    if (poisoned_)
      return std::expected<Guard, std::string>(std::unexpected(std::string(kPoisonedLock)));
    return std::expected<Guard, std::string>(std::move(guard));
  }

  // Waits for the lock and hands out the value even when poisoned, for users that
  // only copy plain values or that go on regardless.
  Guard lock_ignoring_poison() { return Guard(*this); }

  bool is_poisoned() {
    std::lock_guard lock(mu_);
    return poisoned_;
  }

 private:
  std::mutex mu_;
  // State below is protected by mu_.
  bool poisoned_ = false;
  T value_;
};

}  // namespace quillory::platform

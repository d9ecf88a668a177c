#include "platform/guarded.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace quillory::platform {
namespace {

TEST(Guarded, AHolderThatThrowsPoisonsTheValue) {
  Guarded<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    **guard = 2;
  }
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_THROW(
      {
        auto guard = value.lock();
        **guard = 3;
        throw std::runtime_error("half done");
      },
      std::runtime_error);
  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(*value.lock_ignoring_poison(), 3);
}

// An exception that was already in flight when the guard was taken (a lock taken in a
// destructor during unwinding) does not count against the holder.
TEST(Guarded, ExceptionsFromBeforeTheLockDoNotPoison) {
  Guarded<int> value(0);
  struct LocksOnUnwind {
    Guarded<int>& v;
    ~LocksOnUnwind() { *v.lock_ignoring_poison() += 1; }
  };
  EXPECT_THROW(
      {
        LocksOnUnwind l{value};
        throw std::runtime_error("x");
      },
      std::runtime_error);
  EXPECT_FALSE(value.is_poisoned());
  EXPECT_EQ(*value.lock_ignoring_poison(), 1);
}

// try_lock never waits: nothing while another thread holds the lock (a command at
// work), the value once it is free, and the poisoned error like lock().
TEST(Guarded, TryLockNeverWaits) {
  Guarded<int> value(1);
  std::promise<void> taken;
  std::promise<void> done;
  std::thread holder([&] {
    auto guard = value.lock();
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  EXPECT_FALSE(value.try_lock().has_value());
  done.set_value();
  holder.join();

  auto free = value.try_lock();
  ASSERT_TRUE(free.has_value());
  ASSERT_TRUE(free->has_value());
  EXPECT_EQ(***free, 1);
  free.reset();

  EXPECT_THROW(
      {
        auto guard = value.lock();
        throw std::runtime_error("half done");
      },
      std::runtime_error);
  auto poisoned = value.try_lock();
  ASSERT_TRUE(poisoned.has_value());
  ASSERT_FALSE(poisoned->has_value());
  EXPECT_EQ(poisoned->error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace quillory::platform

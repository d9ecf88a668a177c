#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace quillory::platform {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Runtime> make_runtime(size_t workers) {
  auto rt = Runtime::create(workers);
  EXPECT_TRUE(rt.has_value());
  return std::move(*rt);
}

TEST(Runtime, SpawnRunsOnAWorkerThatKnowsItsRuntime) {
  auto rt = make_runtime(2);
  std::promise<std::pair<std::thread::id, Runtime*>> seen;
  rt->spawn([&] { seen.set_value({std::this_thread::get_id(), Runtime::current()}); });
  auto [id, current] = seen.get_future().get();
  EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(current, rt.get());
  EXPECT_EQ(Runtime::current(), nullptr);
  EXPECT_FALSE(on_runtime_thread());
}

TEST(Runtime, ThrowingTaskLeavesTheWorkerRunning) {
  auto rt = make_runtime(1);
  rt->spawn([] { throw std::runtime_error("boom"); });
  std::promise<void> ran;
  rt->spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

// While the only worker blocks in place, queued tasks still run on a stand-in.
// Threads of the process, as the system counts them.
size_t thread_count() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Workers start as tasks find the others busy: a runtime that has run one task has one
// thread, and tasks that wait on each other still all run at once.
TEST(Runtime, WorkersStartWhenTasksFindTheOthersBusy) {
  const size_t before = thread_count();
  auto rt = make_runtime(4);
  std::promise<void> ran;
  rt->spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(thread_count(), before + 1);
  std::latch all(4);
  std::promise<void> met;
  std::atomic<int> arrived{0};
  for (int i = 0; i < 4; ++i) {
    rt->spawn([&] {
      all.arrive_and_wait();
      if (++arrived == 4) met.set_value();
    });
  }
  EXPECT_EQ(met.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, BlockedWorkerGetsAStandIn) {
  auto rt = make_runtime(1);
  std::promise<void> second_ran;
  std::promise<bool> first_done;
  rt->spawn([&] {
    block_in_place([&] {
      std::promise<void> inner;
      auto inner_f = inner.get_future();
      rt->spawn([&] {
        inner.set_value();
        second_ran.set_value();
      });
      first_done.set_value(inner_f.wait_for(5s) == std::future_status::ready);
    });
  });
  auto f = first_done.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(f.get());
  // The runtime is still usable afterwards, with the stand-in gone or idle.
  std::promise<void> later;
  rt->spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, BlockingPoolRunsManyTasksAtOnce) {
  auto rt = make_runtime(1);
  constexpr int kTasks = 16;
  std::latch all_started(kTasks);
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    rt->spawn_blocking([&] {
      EXPECT_EQ(Runtime::current(), rt.get());
      all_started.count_down();
      all_started.wait();  // deadlocks unless all run together
      ++finished;
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (finished.load() < kTasks && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(Runtime, ShutdownRunsQueuedTasks) {
  std::atomic<int> ran{0};
  {
    auto rt = make_runtime(1);
    for (int i = 0; i < 50; ++i) rt->spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
}

// Releasing the last handle on one of the runtime's own threads must not wait on
// itself.
TEST(Runtime, DestroyedFromItsOwnWorkerNeitherHangsNorStops) {
  auto rt = make_runtime(1);
  std::promise<void> done;
  Runtime* raw = rt.release();
  raw->spawn([&] {
    delete raw;
    done.set_value();
  });
  EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, SharedRuntimeIsOneInstanceWithWorkers) {
  Runtime& a = shared_runtime();
  EXPECT_EQ(&a, &shared_runtime());
  EXPECT_GE(a.worker_count(), 1u);
  std::promise<Runtime*> current;
  a.spawn([&] { current.set_value(Runtime::current()); });
  EXPECT_EQ(current.get_future().get(), &a);
}

}  // namespace
}  // namespace quillory::platform

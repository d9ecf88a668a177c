#include "app/command_runs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quillory::app {
namespace {

using namespace std::chrono_literals;

// Runs that the test holds until it lets them go, and the order in which runs began.
class Script {
 public:
  // A run that notes `name` when it begins, then waits for release(name).
  platform::Task held(std::string name) {
    return [this, name] {
      std::unique_lock lock(mu_);
      begun_.push_back(name);
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_.contains(name); });
    };
  }
  // A run that only notes `name`.
  platform::Task quick(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu_);
      begun_.push_back(name);
      changed_.notify_all();
    };
  }
  CommandRuns::Refuse refusal(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu_);
      refused_.push_back(name);
    };
  }
  void release(const std::string& name) {
    std::lock_guard lock(mu_);
    released_.insert(name);
    changed_.notify_all();
  }
  // Waits until `count` runs have begun; false when they do not within 10 s.
  bool wait_begun(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return begun_.size() >= count; });
  }
  std::vector<std::string> begun() {
    std::lock_guard lock(mu_);
    return begun_;
  }
  std::vector<std::string> refused() {
    std::lock_guard lock(mu_);
    return refused_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> begun_;
  std::set<std::string> released_;
  std::vector<std::string> refused_;
};

// The runs' thread is never the caller's; an ordered run holds back every later run of
// either kind, while the concurrent runs started before it go on beside it.
TEST(CommandRuns, OrderedRunsHoldBackLaterCallsButNotEarlierOnes) {
  Script script;
  {
    CommandRuns runs;
    runs.start(false, script.held("early read"), script.refusal("early read"));
    ASSERT_TRUE(script.wait_begun(1));
    runs.start(true, script.held("settings write"), script.refusal("settings write"));
    ASSERT_TRUE(script.wait_begun(2));
    runs.start(false, script.quick("later read"), script.refusal("later read"));
    runs.start(true, script.quick("later write"), script.refusal("later write"));
    // The earlier read still runs; nothing after the write has begun.
    script.release("early read");
    EXPECT_EQ(script.begun(), (std::vector<std::string>{"early read", "settings write"}));

    // Then both begin; an ordered run does not wait for concurrent ones before it.
    script.release("settings write");
    ASSERT_TRUE(script.wait_begun(4));
    const auto begun = script.begun();
    EXPECT_EQ(std::set<std::string>(begun.begin() + 2, begun.end()),
              (std::set<std::string>{"later read", "later write"}));
  }
  EXPECT_TRUE(script.refused().empty());
}

TEST(CommandRuns, RunsOffTheCallersThread) {
  CommandRuns runs;
  for (const bool ordered : {true, false}) {
    std::promise<std::thread::id> ran;
    runs.start(
        ordered, [&] { ran.set_value(std::this_thread::get_id()); }, [] {});
    auto on = ran.get_future();
    ASSERT_EQ(on.wait_for(10s), std::future_status::ready);
    EXPECT_NE(on.get(), std::this_thread::get_id()) << ordered;
  }
}

// Whatever the context holds must outlive the runs that use it: going away waits for
// every run that has begun, and answers the ones still waiting for their turn without
// running them.
TEST(CommandRuns, GoingAwayWaitsForRunningCommandsAndRefusesWaitingOnes) {
  Script script;
  auto runs = std::make_unique<CommandRuns>();
  runs->start(true, script.held("unlock"), script.refusal("unlock"));
  ASSERT_TRUE(script.wait_begun(1));
  runs->start(false, script.quick("read"), script.refusal("read"));
  auto gone = std::async(std::launch::async, [&] { runs.reset(); });
  // The run that began holds the going away back.
  EXPECT_EQ(gone.wait_for(100ms), std::future_status::timeout);
  script.release("unlock");
  ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(script.begun(), std::vector<std::string>{"unlock"});
  EXPECT_EQ(script.refused(), std::vector<std::string>{"read"});
}

}  // namespace
}  // namespace quillory::app

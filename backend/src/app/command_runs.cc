#include "app/command_runs.h"

#include <utility>

namespace quillory::app {

CommandRuns::~CommandRuns() {
  std::deque<Waiting> refused;
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    refused.swap(waiting_);
  }
  for (Waiting& w : refused) w.refuse();
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

void CommandRuns::start(bool ordered, platform::Task run, Refuse refuse) {
  std::unique_lock lock(mu_);
  if (closing_) {
    lock.unlock();
    refuse();
    return;
  }
  waiting_.push_back({ordered, std::move(run), std::move(refuse)});
  release_locked();
}

void CommandRuns::release_locked() {
  while (!ordered_running_ && !waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    launch_locked(std::move(next));
  }
}

void CommandRuns::launch_locked(Waiting w) {
  ++running_;
  const bool ordered = w.ordered;
  if (ordered) ordered_running_ = true;
  platform::Task task = [this, ordered, run = std::move(w.run)]() mutable {
    // Ends the run even when the command throws, so that later calls get their turn.
    struct Done {
      CommandRuns& runs;
      bool ordered;
      ~Done() { runs.finished(ordered); }
    } done{*this, ordered};
    // The command's captures go before the run ends: the context may go right after.
    platform::Task body = std::move(run);
    body();
  };
  // An ordered command may take long (a whole vault moved into a database): it takes
  // a thread of the blocking pool rather than a worker that other commands need.
  if (ordered) {
    platform::shared_runtime().spawn_blocking(std::move(task));
  } else {
    platform::shared_runtime().spawn(std::move(task));
  }
}

void CommandRuns::finished(bool ordered) {
  std::lock_guard lock(mu_);
  --running_;
  if (ordered) {
    ordered_running_ = false;
    if (!closing_) release_locked();
  }
  if (running_ == 0) idle_.notify_all();
}

}  // namespace quillory::app

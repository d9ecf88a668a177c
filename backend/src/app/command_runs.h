// CommandRuns: where and in which order dispatched commands run, and the wait for
// the ones still running when the application context goes.
//
// No command runs on the thread that dispatches it (in the desktop shell the window's
// own thread, which must keep drawing). A concurrent command starts at once as a task
// on the shared runtime. An ordered command keeps the order the callers see: it starts
// only once every ordered command dispatched before it has been answered, and every
// command dispatched after it, of either kind, waits until it has been answered. So a
// caller that sends a settings write and then any other call finds the write done,
// however long it takes.
//
// Thread rule: every method may be called from any thread. The destructor waits until
// every command started has ended; a command still waiting for its turn by then is
// answered by `refuse` instead of running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/runtime.h"

namespace quillory::app {

class CommandRuns {
 public:
  // `refuse` answers a command that never got its turn (the context is going away).
  using Refuse = std::move_only_function<void()>;

  CommandRuns() = default;
  ~CommandRuns();
  CommandRuns(const CommandRuns&) = delete;
  CommandRuns& operator=(const CommandRuns&) = delete;

  // Starts `run` now, or once the ordered commands dispatched before it have ended.
  void start(bool ordered, platform::Task run, Refuse refuse);

 private:
  struct Waiting {
    bool ordered;
    platform::Task run;
    Refuse refuse;
  };

  // Hands `w` to the runtime; the caller holds mu_.
  void launch_locked(Waiting w);
  // Starts the waiting commands that may run now; the caller holds mu_.
  void release_locked();
  void finished(bool ordered);

  std::mutex mu_;
  // State below is protected by mu_.
  std::condition_variable idle_;
  std::deque<Waiting> waiting_;
  size_t running_ = 0;
  bool ordered_running_ = false;
  bool closing_ = false;
};

}  // namespace quillory::app

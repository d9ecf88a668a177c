// A small task runtime over std::thread: a pool of worker threads fed from one queue,
// a pool of threads for blocking work, and a way to block a thread until some work is
// done without starving the pool it belongs to.
//
// The application's commands run on the shared runtime (created on first use with one
// worker per hardware thread). Storage back-ends build private one-worker runtimes for
// their database calls. Thread rule: every method may be called from any thread,
// including the runtime's own threads.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillory::platform {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  // Builds a runtime with `workers` worker threads (at least 1). Fails with the
  // system's error text when a thread cannot be started.
  [[nodiscard]] static std::expected<std::unique_ptr<Runtime>, std::string> create(size_t workers);

  // Shuts the runtime down: queued tasks still run, then the threads end. Called on
  // one of the runtime's own threads (or on any runtime thread), it does not wait, so
  // the calling thread is neither blocked nor stopped; the threads end on their own.
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Queues `task` for a worker. The caller keeps no handle. A task that throws is
  // logged and dropped; the worker goes on.
  void spawn(Task task);

  // Runs `task` on a thread of the blocking pool, which grows as needed and lets idle
  // threads go after a while.
  void spawn_blocking(Task task);

  size_t worker_count() const;

  // The runtime that the calling thread belongs to (a worker or a blocking-pool
  // thread), or null.
  static Runtime* current();

  struct Inner;

 private:
  explicit Runtime(std::shared_ptr<Inner> inner);
  std::shared_ptr<Inner> inner_;
};

// The application's shared runtime, created on first use with the default worker
// count. It lives until the process ends.
Runtime& shared_runtime();

// True when the calling thread is a worker or blocking-pool thread of some runtime.
bool on_runtime_thread();

// Tells the runtime of the calling thread that the thread is about to block for a
// while, runs `fn`, and then takes the thread back. While a worker blocks, the runtime
// adds a stand-in worker so that queued tasks keep running. Off a runtime thread it just
// runs `fn`.
void block_in_place(const std::function<void()>& fn);

namespace detail {
// Runs `work` on `rt` and waits for it, or runs it in place when the calling thread
// already belongs to a runtime (see block_on).
void run_blocking(Runtime& rt, std::function<void()> work);
}  // namespace detail

// Runs `fn` to completion and returns its result. On a thread of any runtime, `fn` runs
// in place on the calling thread after that runtime is told the thread blocks (so this
// never waits on a queue that the caller itself should drain). Elsewhere `fn` runs on a
// worker of `rt` while the caller waits. An exception from `fn` reaches the caller.
template <class F>
auto block_on(Runtime& rt, F&& fn) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    detail::run_blocking(rt, [&] {
      try {
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> result;
    detail::run_blocking(rt, [&] {
      try {
        result.emplace(fn());
      } catch (...) {
        failure = std::current_exception();
      }
    });
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }
}

}  // namespace quillory::platform

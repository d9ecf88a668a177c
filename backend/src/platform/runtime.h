// A small task runtime over std::thread: a pool of worker threads fed from one queue,
// a pool of threads for blocking work, and a way for a worker to block for a while
// without starving the pool it belongs to.
//
// There is one runtime in the application, the shared one (created on first use with
// up to one worker per hardware thread): the commands run on it (app/command_runs.h), and
// the storage back-ends block in place on it when a database call waits. Runtime::create
// exists for that runtime and for tests. Thread rule: every method may be called from
// any thread, including the runtime's own threads.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace quillory::platform {

using Task = std::move_only_function<void()>;

class Runtime {
 public:
  // Builds a runtime of up to `workers` worker threads (at least 1): one started now,
  // the others when a task finds every worker busy. Fails with the system's error
  // text when the first cannot be started.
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

}  // namespace quillory::platform

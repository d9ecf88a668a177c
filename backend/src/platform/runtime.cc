#include "platform/runtime.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillory::platform {

namespace {

// The blocking pool grows to this many threads; further blocking tasks wait in the
// queue. Idle blocking threads end after kBlockingKeepAlive.
constexpr size_t kMaxBlockingThreads = 512;
constexpr auto kBlockingKeepAlive = std::chrono::seconds(10);

void run_guarded(Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    spdlog::error("runtime task failed: {}", e.what());
  } catch (...) {
    spdlog::error("runtime task failed with an unknown exception");
  }
}

}  // namespace

struct Runtime::Inner {
  explicit Inner(size_t workers) : target(workers) {}

  std::atomic<Runtime*> owner{nullptr};
  const size_t target;

  std::mutex mu;
  // State below is protected by mu.
  std::condition_variable work_cv;
  std::condition_variable blocking_cv;
  std::condition_variable done_cv;
  std::deque<Task> queue;
  std::deque<Task> blocking_queue;
  size_t live_workers = 0;
  size_t idle_workers = 0;  // started and running no task
  size_t blocked_workers = 0;
  size_t live_blocking = 0;
  size_t idle_blocking = 0;
  bool stopping = false;

  // Starts one more worker; the caller holds mu. Fails with the system's text.
  std::expected<void, std::string> start_worker_locked(const std::shared_ptr<Inner>& self);
  void start_blocking_locked(const std::shared_ptr<Inner>& self);
};

namespace {

struct ThreadRole {
  std::shared_ptr<Runtime::Inner> inner;
  bool core_worker = false;
  bool blocking = false;  // inside block_in_place
};

thread_local ThreadRole tl_role;

void worker_loop(const std::shared_ptr<Runtime::Inner>& inner) {
  tl_role = {inner, true, false};
  std::unique_lock lock(inner->mu);
  for (;;) {
    // A stand-in started for a blocked worker leaves once that worker is back.
    if (inner->live_workers > inner->target + inner->blocked_workers) break;
    if (!inner->queue.empty()) {
      Task task = std::move(inner->queue.front());
      inner->queue.pop_front();
      --inner->idle_workers;
      lock.unlock();
      run_guarded(task);
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
      ++inner->idle_workers;
      continue;
    }
    if (inner->stopping) break;
    inner->work_cv.wait(lock);
  }
  --inner->idle_workers;
  --inner->live_workers;
  inner->done_cv.notify_all();
  // Another idle worker may now be needed to check whether it is surplus.
  inner->work_cv.notify_one();
}

void blocking_loop(const std::shared_ptr<Runtime::Inner>& inner) {
  tl_role = {inner, false, false};
  std::unique_lock lock(inner->mu);
  for (;;) {
    if (!inner->blocking_queue.empty()) {
      Task task = std::move(inner->blocking_queue.front());
      inner->blocking_queue.pop_front();
      lock.unlock();
      run_guarded(task);
      task = nullptr;
      lock.lock();
      continue;
    }
    if (inner->stopping) break;
    ++inner->idle_blocking;
    const bool woke = inner->blocking_cv.wait_for(lock, kBlockingKeepAlive, [&] {
      return !inner->blocking_queue.empty() || inner->stopping;
    });
    --inner->idle_blocking;
    if (!woke) break;
  }
  --inner->live_blocking;
  inner->done_cv.notify_all();
}

}  // namespace

std::expected<void, std::string> Runtime::Inner::start_worker_locked(
    const std::shared_ptr<Inner>& self) {
  try {
    std::thread([self] { worker_loop(self); }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  ++live_workers;
  ++idle_workers;
  return {};
}

void Runtime::Inner::start_blocking_locked(const std::shared_ptr<Inner>& self) {
  try {
    std::thread([self] { blocking_loop(self); }).detach();
    ++live_blocking;
  } catch (const std::system_error& e) {
    // The task stays queued; a running blocking thread will pick it up.
    spdlog::warn("runtime: cannot start a blocking thread: {}", e.what());
  }
}

std::expected<std::unique_ptr<Runtime>, std::string> Runtime::create(size_t workers) {
  auto inner = std::make_shared<Inner>(std::max<size_t>(workers, 1));
  std::unique_ptr<Runtime> rt(new Runtime(inner));
  // One worker now; the others as tasks come that find none idle.
  std::lock_guard lock(inner->mu);
  if (auto started = inner->start_worker_locked(inner); !started) {
    // The destructor (after the lock is released) ends the runtime.
    inner->stopping = true;
    return std::unexpected(started.error());
  }
  return rt;
}

Runtime::Runtime(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {
  inner_->owner.store(this);
}

Runtime::~Runtime() {
  inner_->owner.store(nullptr);
  std::unique_lock lock(inner_->mu);
  inner_->stopping = true;
  inner_->work_cv.notify_all();
  inner_->blocking_cv.notify_all();
  // Waiting here from a runtime thread could wait on this very thread, or stall a
  // worker that other tasks need; the detached threads end by themselves instead.
  if (tl_role.inner != nullptr) return;
  inner_->done_cv.wait(lock,
                       [&] { return inner_->live_workers == 0 && inner_->live_blocking == 0; });
}

void Runtime::spawn(Task task) {
  std::lock_guard lock(inner_->mu);
  inner_->queue.push_back(std::move(task));
  // Workers are started as they are needed, up to the runtime's count: a program
  // that runs one command at a time keeps one.
  if (inner_->idle_workers < inner_->queue.size() &&
      inner_->live_workers < inner_->target + inner_->blocked_workers && !inner_->stopping) {
    if (auto started = inner_->start_worker_locked(inner_); !started) {
      // The task stays queued; a running worker will pick it up.
      spdlog::warn("runtime: cannot start a worker: {}", started.error());
    }
  }
  inner_->work_cv.notify_one();
}

void Runtime::spawn_blocking(Task task) {
  std::lock_guard lock(inner_->mu);
  inner_->blocking_queue.push_back(std::move(task));
  if (inner_->idle_blocking == 0 && inner_->live_blocking < kMaxBlockingThreads) {
    inner_->start_blocking_locked(inner_);
  } else {
    inner_->blocking_cv.notify_one();
  }
}

size_t Runtime::worker_count() const { return inner_->target; }

Runtime* Runtime::current() {
  return tl_role.inner == nullptr ? nullptr : tl_role.inner->owner.load();
}

Runtime& shared_runtime() {
  // Never destroyed: tasks may still run while static objects are torn down at exit.
  static Runtime* const rt = [] {
    const size_t workers = std::max(1u, std::thread::hardware_concurrency());
    auto created = Runtime::create(workers);
    if (!created) {
      spdlog::critical("cannot start the application runtime: {}", created.error());
      std::terminate();
    }
    return created->release();
  }();
  return *rt;
}

bool on_runtime_thread() { return tl_role.inner != nullptr; }

void block_in_place(const std::function<void()>& fn) {
  const std::shared_ptr<Runtime::Inner> inner = tl_role.inner;
  if (inner == nullptr || !tl_role.core_worker || tl_role.blocking) {
    fn();
    return;
  }
  {
    std::lock_guard lock(inner->mu);
    ++inner->blocked_workers;
    if (inner->live_workers < inner->target + inner->blocked_workers && !inner->stopping) {
      auto started = inner->start_worker_locked(inner);
      if (!started) spdlog::warn("runtime: cannot start a stand-in worker: {}", started.error());
    }
  }
  tl_role.blocking = true;
  struct Restore {
    Runtime::Inner& inner;
    ~Restore() {
      tl_role.blocking = false;
      std::lock_guard lock(inner.mu);
      --inner.blocked_workers;
      // A stand-in that is now surplus notices when it wakes.
      inner.work_cv.notify_all();
    }
  } restore{*inner};
  fn();
}

}  // namespace quillory::platform

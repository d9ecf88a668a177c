#include "platform/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillory::platform {
namespace {

// Handing out indices in small batches keeps the shared counter cold without
// leaving one thread with a long tail of work; a few large items go one by one.
constexpr size_t kBatch = 16;

// One call of parallel_for: the indices its helpers take, and how many of them work.
struct Job {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  size_t batch = 1;
  std::atomic<size_t> next{0};
  size_t wanted = 0;  // helpers still to join (under the pool's mutex)
  size_t active = 0;  // helpers working on it (under the pool's mutex)
  std::condition_variable idle;

  void work() {
    while (true) {
      const size_t begin = next.fetch_add(batch, std::memory_order_relaxed);
      if (begin >= count) return;
      const size_t end = std::min(count, begin + batch);
      for (size_t i = begin; i < end; ++i) (*body)(i);
    }
  }
};

// The helpers every call shares, started when first needed and kept for the
// process's life: a burst of listings or reads costs no thread of its own. A call
// made from inside a body works through its own indices itself when every helper
// is busy, so nesting never waits on a helper.
class Pool {
 public:
  void run(Job& job, size_t helpers) {
    std::unique_lock lock(mutex_);
    start(helpers);
    job.wanted = std::min(helpers, threads_);
    if (job.wanted > 0) jobs_.push_back(&job);
    const size_t wanted = job.wanted;
    lock.unlock();
    if (wanted == 1) {
      wake_.notify_one();
    } else if (wanted > 1) {
      wake_.notify_all();
    }
    job.work();
    lock.lock();
    // No helper joins once the caller has seen the last index taken.
    std::erase(jobs_, &job);
    job.idle.wait(lock, [&] { return job.active == 0; });
  }

 private:
  // Starts helpers up to `helpers`, under the mutex; fewer when the system has none
  // to spare.
  void start(size_t helpers) {
    while (threads_ < helpers) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++threads_;
    }
  }

  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      if (--job->wanted == 0) jobs_.pop_front();
      ++job->active;
      lock.unlock();
      job->work();
      lock.lock();
      if (--job->active == 0) job->idle.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> jobs_;  // calls that want more helpers
  size_t threads_ = 0;
};

// Never destroyed: its helpers wait on it until the process ends.
Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

// The processors this process may run on: more threads than those only wait for
// one, each with its own allocator arena and buffers.
size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<size_t>(CPU_COUNT(&set));
  }
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace

void parallel_for(size_t count, size_t threads, const std::function<void(size_t)>& body) {
  if (threads == 0) threads = usable_processors();
  const size_t batch = std::clamp<size_t>(count / (threads * 4), 1, kBatch);
  threads = std::min(threads, (count + batch - 1) / batch);
  Job job;
  job.body = &body;
  job.count = count;
  job.batch = batch;
  if (threads <= 1) {
    job.work();
    return;
  }
  pool().run(job, threads - 1);
}

}  // namespace quillory::platform

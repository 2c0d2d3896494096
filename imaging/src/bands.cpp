#include "bands.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "venule/cpus.h"
#include "worker_loop.h"

namespace venule::bands {

namespace {

// One InBands call: its bands still to finish and the first exception one threw.
struct Call {
  const std::function<void(int first, int end)>* band;
  int unfinished = 0;
  std::exception_ptr failure;
};

struct Task {
  Call* call;
  int first;
  int end;
};

// The threads that run the bands of every call, kept from one call to the next: starting and
// joining them in every call cost a seventh to a third of the smallest work given threads,
// handing bands to kept ones about a thousandth (bench/bands_bench.cpp).
// They are started on first need, at most kMaxThreads - 1 (the calling thread runs a band
// too), and ended and joined when the process ends. A call queues its other bands, runs
// its first, then runs any of its bands still queued itself, and waits only for bands a
// kept thread is running: it never waits for a band that nobody has started, even where no
// thread could be started at all.
class Helpers {
 public:
  Helpers() { threads_.reserve(kMaxThreads - 1); }

  ~Helpers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Runs the call's first band [first, end) here and the others on the kept threads; all of
  // them here when `alone` (a child made by fork, which has none of the kept threads).
  void Run(Call& call, const std::vector<Task>& others, int first, int end, bool alone) {
    bool queued = false;
    if (!alone) {
      const std::lock_guard<std::mutex> lock(mutex_);
      try {
        tasks_.insert(tasks_.end(), others.begin(), others.end());
        queued = true;
        StartThreads(others.size());
      } catch (...) {  // no memory to queue them: they are run here below
      }
    }
    if (queued) queued_.notify_all();
    RunTask({&call, first, end});
    if (!queued) {
      for (const Task& t : others) RunTask(t);
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (call.unfinished > 0) {
      const auto mine = std::find_if(tasks_.begin(), tasks_.end(),
                                     [&call](const Task& t) { return t.call == &call; });
      if (mine == tasks_.end()) {
        finished_.wait(lock);  // every band left is running on a kept thread
        continue;
      }
      const Task task = *mine;
      tasks_.erase(mine);
      lock.unlock();
      RunTask(task);
      lock.lock();
    }
  }

  // The lock is held across a fork, so that the child gets it free and the queue settled.
  void BeforeFork() { mutex_.lock(); }
  void AfterFork() { mutex_.unlock(); }

 private:
  // Called with the lock held. A thread that cannot be started (no thread or no memory
  // left) leaves its bands to the calling thread.
  void StartThreads(std::size_t wanted) {
    while (threads_.size() < std::min<std::size_t>(wanted, kMaxThreads - 1)) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        return;
      }
    }
  }

  // Runs one band; an exception must not leave a thread's function (that ends the
  // process): the first of a call is kept for the call to throw.
  void RunTask(const Task& task) noexcept {
    std::exception_ptr failure;
    try {
      (*task.call->band)(task.first, task.end);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure && !task.call->failure) task.call->failure = failure;
      --task.call->unfinished;
    }
    finished_.notify_all();
  }

  void Serve() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    ServeUntilStopped(lock, queued_, stop_, tasks_,
                      [this](std::unique_lock<std::mutex>& held, const Task& task) {
                        held.unlock();
                        RunTask(task);
                        held.lock();
                      });
  }

  std::mutex mutex_;
  std::condition_variable queued_;    // the kept threads wait on it for tasks_ or stop_
  std::condition_variable finished_;  // calls wait on it for their running bands
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

// Ended and joined when the process ends; never in a child made by fork, which has none of
// the threads and runs every band on its calling thread.
ForkSafe<Helpers>& KeptHelpers() {
  static ForkSafe<Helpers> helpers;
  static const bool registered = [] {
    pthread_atfork([] { KeptHelpers()->BeforeFork(); }, [] { KeptHelpers()->AfterFork(); },
                   [] { KeptHelpers()->AfterFork(); });
    return true;
  }();
  (void)registered;
  return helpers;
}

}  // namespace

int ThreadsFor(std::size_t bytes) {
  if (bytes < kThreadBytes) return 1;
  return std::clamp(UsableCpus(), 1, kMaxThreads);
}

void InBands(int count, int threads, const std::function<void(int first, int end)>& band) {
  const int parts = std::clamp(threads, 1, std::max(count, 1));
  if (parts == 1) {
    band(0, count);
    return;
  }
  const auto boundary = [&](int k) { return static_cast<int>(std::int64_t{count} * k / parts); };
  Call call{&band, parts, nullptr};
  std::vector<Task> others;
  others.reserve(static_cast<std::size_t>(parts - 1));
  for (int k = 1; k < parts; ++k) others.push_back({&call, boundary(k), boundary(k + 1)});
  ForkSafe<Helpers>& kept = KeptHelpers();
  kept->Run(call, others, 0, boundary(1), kept.InForkedChild());
  if (call.failure) std::rethrow_exception(call.failure);
}

}  // namespace venule::bands

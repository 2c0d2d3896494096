// What the bands' kept threads and the pixel buffers' worker share: the loop of a thread
// that serves a queue until its owner stops it, and the storage of the object that owns such
// threads. Internal to the imaging library.
#pragma once

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <utility>

namespace venule {

// With `lock` held on entry (it guards `queue` and `stop`): waits on `queued` for an item or
// for stop, and hands each item, taken off the front, to serve(lock, item) with the lock
// still held (serve lets it go around the work itself). Returns once stop is set.
template <typename Queue, typename Serve>
void ServeUntilStopped(std::unique_lock<std::mutex>& lock, std::condition_variable& queued,
                       const bool& stop, Queue& queue, Serve serve) {
  for (;;) {
    queued.wait(lock, [&] { return stop || !queue.empty(); });
    if (stop) return;
    auto item = std::move(queue.front());
    queue.erase(queue.begin());
    serve(lock, item);
  }
}

// Holds what a thread owner shares with its threads (their handles, the condition variables
// they wait on), so that a child made by fork can end normally. The child has only the
// thread that forked. Destroying the shared part there would destroy handles of threads that
// are not in the child (a handle not joined ends the process) and condition variables on
// which the parent's threads were waiting at the fork: the child's copy still counts those
// waiters, and glibc's pthread_cond_destroy waits for them to leave, for ever. So the object
// is destroyed only in the process that made it; in a child its destructor never runs. The
// owner must not join or wake its threads in a child (InForkedChild tells it), and should
// keep here only what its threads share: the rest is the child's own, freed as usual.
template <typename T>
class ForkSafe {
 public:
  template <typename... Args>
  explicit ForkSafe(Args&&... args) : maker_(getpid()) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  ~ForkSafe() {
    if (!InForkedChild()) Get().~T();
  }
  ForkSafe(const ForkSafe&) = delete;
  ForkSafe& operator=(const ForkSafe&) = delete;

  T& operator*() { return Get(); }
  T* operator->() { return &Get(); }

  // Whether this is a child made by fork (at any depth) of the process that made the object.
  bool InForkedChild() const { return getpid() != maker_; }

 private:
  T& Get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  alignas(T) unsigned char storage_[sizeof(T)];
  const pid_t maker_;
};

}  // namespace venule

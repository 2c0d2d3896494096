// The loop of a thread that serves a queue until its owner stops it: the bands' kept threads
// and the pixel buffers' worker. Internal to the imaging library.
#pragma once

#include <condition_variable>
#include <mutex>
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

}  // namespace venule

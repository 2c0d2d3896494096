#include "venule/pixel_buffers.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pixel_memory.h"
#include "venule/bitmap.h"
#include "worker_loop.h"

namespace venule {

namespace {

// Pixel buffers of photograph size come straight from the kernel, 2 MiB aligned and marked
// for transparent huge pages: on 4 KiB pages a fresh 72 MB buffer takes some 18000 page
// faults, which cost far more than the copy that fills it. Smaller buffers come from the
// heap. Where the kernel offers no huge pages, the advice is ignored and the buffer is an
// ordinary mapping.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

bool IsMapped(std::size_t size) { return size >= kHugePage; }

// The whole huge pages a mapped buffer of `size` bytes spans.
std::size_t MappedLength(std::size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

// Fresh pages read as zero. nullptr when the memory cannot be had.
std::uint8_t* MapPixels(std::size_t size) {
  const std::size_t length = MappedLength(size);
  if (length < size || length + kHugePage < length) return nullptr;
  // Mapped with a huge page to spare, then trimmed to an aligned start.
  void* raw =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  const std::size_t head = aligned - start;
  if (head != 0) munmap(raw, head);
  if (head != kHugePage) munmap(reinterpret_cast<void*>(aligned + length), kHugePage - head);
  auto* p = reinterpret_cast<std::uint8_t*>(aligned);
  madvise(p, length, MADV_HUGEPAGE);
  return p;
}

// A fresh mapped buffer whose pages are all there, or nullptr. Writing one byte of each
// 4 KiB page makes the kernel supply it (a whole huge page where it gives those).
std::uint8_t* MapAndTouch(std::size_t length) {
  std::uint8_t* p = MapPixels(length);
  if (p == nullptr) return nullptr;
  for (std::size_t at = 0; at < length; at += 4096) {
    reinterpret_cast<volatile std::uint8_t*>(p)[at] = 0;
  }
  return p;
}

struct Held {
  std::uint8_t* p = nullptr;
  std::size_t length = 0;  // whole huge pages
};

void Unmap(const Held& h) {
  if (h.p != nullptr) munmap(h.p, h.length);
}

// Guards the pool below and which pool is the live one. A bitmap released on any thread,
// at any time (static destruction included), reaches the pool through it.
constinit std::mutex g_mutex;

}  // namespace

namespace pixels {

// Keeps released mapped pixel buffers for later requests of about their size, and makes
// buffers ready ahead on one worker thread of its own. Every detection run releases the
// previous result and then needs a buffer of that size; loading a picture releases the
// previous picture's original and result just before the first detection on the new one
// needs a buffer; a batch worker releases both of its buffers before its next photo needs
// two. Slots and a byte budget bound what is held back. Every member is guarded by
// g_mutex.
class Pool {
 public:
  static constexpr std::size_t kSlotsPerPicture = 3;
  static constexpr std::size_t kMaxHeldBytes = std::size_t{512} << 20;

  explicit Pool(int pictures)
      : slots_(kSlotsPerPicture * static_cast<std::size_t>(std::max(pictures, 1))) {
    // Reserved now, so that keeping a buffer (in a deleter) and queueing a preparation
    // never allocate.
    held_.reserve(slots_);
    queued_.reserve(slots_);
  }

  // Not in the constructor: the worker reads the members, which must all be there first.
  // Without a worker the pool keeps buffers all the same.
  void StartWorker() {
    try {
      worker_->thread = std::thread([this] { Work(); });
    } catch (...) {
    }
  }

  // Ends the worker and gives back what is held. Called once this pool is no longer the
  // live one, so no other thread reaches it. A child made by fork has no worker to end, and
  // gives back its own copies of the held buffers only.
  void Stop() {
    if (!worker_.InForkedChild()) {
      {
        const std::lock_guard<std::mutex> lock(g_mutex);
        stop_ = true;
        queued_.clear();
      }
      worker_->work.notify_all();
      worker_->ready.notify_all();
      if (worker_->thread.joinable()) worker_->thread.join();
    }
    for (const Held& h : held_) Unmap(h);
    held_.clear();
  }

  // A held buffer of at least `length` bytes, trimmed to that length, or nullptr. Only a
  // buffer up to a quarter longer is taken: a much longer one is worth more to a request of
  // its own size than its trimmed head is to this one. Waits while a fitting one is queued
  // or being made ready: the worker takes every queued one in turn, ends each with a
  // buffer or without, and wakes the takers then.
  std::uint8_t* Take(std::unique_lock<std::mutex>& lock, std::size_t length) {
    for (;;) {
      if (const auto best = BestFit(length); best != held_.end()) {
        const Held found = Remove(best);
        lock.unlock();
        if (found.length > length) munmap(found.p + length, found.length - length);
        return found.p;
      }
      if (!Preparing(length)) return nullptr;
      worker_->ready.wait(lock);
    }
  }

  // Queues a buffer of `length` bytes to be made ready, unless one that fits is held,
  // being made ready or queued, or it would not be kept.
  void Prepare(std::size_t length) {
    if (!worker_->thread.joinable() || stop_ || length > Budget()) return;
    if (BestFit(length) != held_.end() || Preparing(length) || queued_.size() == slots_) return;
    queued_.push_back(length);
    worker_->work.notify_one();
  }

  // Holds a released buffer. Over the slots or the budget, the buffer released longest ago
  // goes: dropping the smallest instead would keep a larger picture's buffers forever once a
  // smaller one is loaded, and every detection of the smaller one would fault in fresh
  // pages. Those that go are unmapped with the lock let go.
  void Keep(std::unique_lock<std::mutex>& lock, Held h) {
    while (held_.size() >= slots_) DropOldest(lock);
    held_.push_back(h);
    heldBytes_ += h.length;
    while (heldBytes_ > Budget()) DropOldest(lock);
  }

  // Withdraws the queued buffers and waits for one being made ready, then gives back
  // everything held.
  void ReleaseAll(std::unique_lock<std::mutex>& lock) {
    queued_.clear();
    worker_->ready.notify_all();  // takers that waited for one of those map their own now
    worker_->ready.wait(lock, [this] { return running_ == 0; });
    while (!held_.empty()) DropOldest(lock);
  }

 private:
  // Never more than the largest single buffer allowed.
  static std::size_t Budget() { return std::min(kMaxHeldBytes, PixelAllocationLimit()); }

  static bool Fits(std::size_t have, std::size_t length) {
    return have >= length && have - length <= length / 4;
  }

  // Whether a buffer that fits `length` is queued or being made ready.
  bool Preparing(std::size_t length) const {
    return (running_ != 0 && Fits(running_, length)) ||
           std::any_of(queued_.begin(), queued_.end(),
                       [length](std::size_t l) { return Fits(l, length); });
  }

  // The held buffer that best fits `length` (see Take), or held_.end().
  std::vector<Held>::iterator BestFit(std::size_t length) {
    auto best = held_.end();
    for (auto it = held_.begin(); it != held_.end(); ++it) {
      if (!Fits(it->length, length)) continue;
      if (best == held_.end() || it->length < best->length) best = it;
    }
    return best;
  }

  Held Remove(std::vector<Held>::iterator it) {
    const Held h = *it;
    heldBytes_ -= h.length;
    held_.erase(it);
    return h;
  }

  void DropOldest(std::unique_lock<std::mutex>& lock) {
    const Held h = Remove(held_.begin());
    lock.unlock();
    Unmap(h);
    lock.lock();
  }

  // The worker: makes queued buffers ready one at a time until stopped. Nothing here
  // throws, so every preparation it starts also ends, with a buffer or without.
  void Work() noexcept {
    std::unique_lock<std::mutex> lock(g_mutex);
    ServeUntilStopped(lock, worker_->work, stop_, queued_,
                      [this](std::unique_lock<std::mutex>& held, std::size_t length) {
                        running_ = length;
                        held.unlock();
                        std::uint8_t* p = MapAndTouch(length);
                        held.lock();
                        running_ = 0;
                        if (p != nullptr) Keep(held, Held{p, length});
                        worker_->ready.notify_all();
                      });
  }

  const std::size_t slots_;
  std::vector<Held> held_;
  std::size_t heldBytes_ = 0;
  // Lengths waiting for the worker, and the one it is making ready (0: none).
  std::vector<std::size_t> queued_;
  std::size_t running_ = 0;
  bool stop_ = false;
  // The worker and what it waits on, which a child made by fork must never destroy; the rest
  // of the pool is the child's own, freed with it.
  struct Worker {
    std::condition_variable work;   // the worker waits on it for queued_ or stop_
    std::condition_variable ready;  // takers wait on it for running_ to end
    std::thread thread;
  };
  ForkSafe<Worker> worker_;
};

namespace {

// The live pool, or nullptr.
Pool* g_pool = nullptr;

// A child made by fork has only the thread that forked: it inherits the pool with a worker
// that is not there. The pool is left alone there (the child's bitmaps get fresh buffers,
// and its worker is never ended or destroyed: see ForkSafe); the lock is held across the
// fork so that the child gets it free and the pool in a settled state.
void RegisterForkHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { g_mutex.lock(); }, [] { g_mutex.unlock(); },
                   [] {
                     g_pool = nullptr;
                     g_mutex.unlock();
                   });
  });
}

}  // namespace

std::uint8_t* Obtain(std::size_t size, bool zero) {
  if (!IsMapped(size)) {
    return zero ? new (std::nothrow) std::uint8_t[size]() : new (std::nothrow) std::uint8_t[size];
  }
  {
    std::unique_lock<std::mutex> lock(g_mutex);
    std::uint8_t* p = g_pool != nullptr ? g_pool->Take(lock, MappedLength(size)) : nullptr;
    if (p != nullptr) {
      if (zero) std::memset(p, 0, size);
      return p;
    }
  }
  return MapPixels(size);
}

void Give(std::uint8_t* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (!IsMapped(size)) {
    delete[] p;
    return;
  }
  const Held h{p, MappedLength(size)};
  std::unique_lock<std::mutex> lock(g_mutex);
  if (g_pool != nullptr) {
    g_pool->Keep(lock, h);
    return;
  }
  lock.unlock();
  Unmap(h);
}

}  // namespace pixels

PixelBufferPool::PixelBufferPool(int pictures, bool prepareAhead)
    : pool_(std::make_unique<pixels::Pool>(pictures)) {
  pixels::RegisterForkHandlers();
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (pixels::g_pool != nullptr) throw std::logic_error("a pixel buffer pool lives already");
    if (prepareAhead) pool_->StartWorker();
    pixels::g_pool = pool_.get();
  }
}

PixelBufferPool::~PixelBufferPool() {
  {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (pixels::g_pool == pool_.get()) pixels::g_pool = nullptr;
  }
  pool_->Stop();
}

void ReleaseHeldPixelBuffers() {
  std::unique_lock<std::mutex> lock(g_mutex);
  if (pixels::g_pool != nullptr) pixels::g_pool->ReleaseAll(lock);
}

void PreparePixelBuffer(int width, int height, TPixelFormat format) noexcept {
  const auto stride = RowStride(width, format);
  if (!stride || height <= 0) return;
  const auto h = static_cast<std::size_t>(height);
  if (*stride > std::numeric_limits<std::size_t>::max() / h) return;
  const std::size_t size = *stride * h;
  if (!IsMapped(size) || size > PixelAllocationLimit()) return;
  // A preparation only saves time later: whatever goes wrong, nothing is prepared.
  try {
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (pixels::g_pool != nullptr) pixels::g_pool->Prepare(MappedLength(size));
  } catch (...) {
  }
}

}  // namespace venule

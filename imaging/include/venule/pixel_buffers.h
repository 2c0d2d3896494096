// Reuse of large pixel buffers, and buffers made ready ahead on a worker thread.
//
// Pixel buffers of photograph size come straight from the kernel, and fresh pages cost the
// kernel's zeroing of the whole image, several times a copy into memory already touched.
// While a PixelBufferPool lives, released large buffers are kept for later bitmaps of about
// their size, and a buffer can be made ready ahead, on the pool's own thread, for a bitmap
// that will soon need one. Without a pool every bitmap gets fresh pages and gives them back
// when released; nothing else changes (results never depend on the pool).
#pragma once

#include <cstddef>
#include <memory>

namespace venule {

enum class TPixelFormat;
namespace pixels {
class Pool;
}

class PixelBufferPool {
 public:
  // Room for the buffers of `pictures` pictures processed at the same time (a window: 1; a
  // batch: its number of jobs): each keeps its original and its result, and one buffer
  // made ready for its successor. Starts the pool's worker thread; where no thread can be
  // started, buffers are still kept but none is made ready ahead. Without prepareAhead no
  // worker is started: for pictures that are rewritten in place, which need no second
  // buffer, so that one made ready would only double what is held. Throws
  // std::logic_error while another pool lives: there is one per program, made by its main
  // function.
  explicit PixelBufferPool(int pictures, bool prepareAhead = true);
  // Waits for a buffer being made ready, joins the worker and gives every kept buffer back.
  // Bitmaps released later give their buffers straight back to the system. Every thread
  // that makes or releases bitmaps must have stopped doing so (or been joined) by then. In
  // a child made by fork (which has no worker) it only gives the kept buffers back.
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

 private:
  std::unique_ptr<pixels::Pool> pool_;
};

// Gives the kept buffers back to the system, once a buffer being made ready is done.
// Does nothing without a pool.
void ReleaseHeldPixelBuffers();

// Has the pool's worker make a buffer for a bitmap of this shape ready (mapped and its pages
// touched) and keep it, unless one of about its size is kept or being made ready already.
// For a picture that will soon need a second buffer of its size, as the first detection
// after a load does: the kernel's zeroing is then paid for on another core while the
// picture decodes. A bitmap that asks for a buffer while one of its size is being made
// ready waits for it. Never throws; does nothing without a pool or worker, for a buffer too
// small to be kept, or for one larger than the allocation limit.
void PreparePixelBuffer(int width, int height, TPixelFormat format) noexcept;

}  // namespace venule

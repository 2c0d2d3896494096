/*
 * Hands out parts of one byte total in strict ticket order. Take queues and waits under the mutex,
 * and the Share it returns holds the bytes. Destroying or move-assigning that Share gives them
 * back through Give, which wakes every waiter.
 */
#include "budget.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "venule/bitmap.h"

namespace venule::batch {

// Nulling the source's budget keeps its destructor from giving the same bytes back a second time.
MemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Share& MemoryBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    Return();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

MemoryBudget::Share::~Share() { Return(); }

void MemoryBudget::Share::Return() noexcept {
  if (budget_ != nullptr) budget_->Give(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

MemoryBudget::Share MemoryBudget::Take(std::size_t bytes) {
  // Clamping lets a request larger than the total wait for the whole budget instead of never
  // fitting.
  const std::size_t wanted = std::min(bytes, total_);
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  // A later ticket waits even when its bytes would fit, so small requests never overtake an
  // earlier large one.
  changed_.wait(lock, [&] { return serving_ == ticket && free_ >= wanted; });
  free_ -= wanted;
  ++serving_;
  lock.unlock();
  changed_.notify_all();  // the next turn may fit beside this one
  return Share(this, wanted);
}

std::size_t MemoryBudget::Waiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::size_t>(nextTicket_ - serving_);
}

void MemoryBudget::Give(std::size_t bytes) noexcept {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    free_ += bytes;
  }
  changed_.notify_all();
}

std::size_t PictureBytes(int width, int height) {
  const auto stride = RowStride(std::max(width, 0), TPixelFormat::pf24bit);
  const auto rows = static_cast<std::size_t>(std::max(height, 0));
  // A missing stride, or a product past the largest size_t, saturates at that maximum, which Take
  // then clamps to the whole budget.
  if (!stride) return std::numeric_limits<std::size_t>::max();
  if (rows != 0 && *stride > std::numeric_limits<std::size_t>::max() / rows) {
    return std::numeric_limits<std::size_t>::max();
  }
  return *stride * rows;
}

}  // namespace venule::batch

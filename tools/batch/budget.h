// The memory the jobs of a run may hold at once: one total for the whole run, however many
// jobs run at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace venule::batch {

class MemoryBudget {
 public:
  // What one job holds of the budget until the share is destroyed (or moved from).
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    ~Share();
    std::size_t Bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    void Return() noexcept;
    MemoryBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  explicit MemoryBudget(std::size_t total) : total_(total), free_(total) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Waits until every job that asked earlier has its share and `bytes` are free, then takes
  // them. Shares are handed out in the order they were asked for, so that a large photo is
  // not passed over for ever by smaller ones. A request beyond the whole budget takes all of
  // it: that job waits for the others to give theirs back and then runs alone, so it never
  // waits for ever (its own allocations then meet the allocation limit as they would alone).
  Share Take(std::size_t bytes);

  std::size_t Total() const { return total_; }
  // How many requests are waiting (for the tests, which must know a request is queued).
  std::size_t Waiting();

 private:
  void Give(std::size_t bytes) noexcept;

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::size_t total_;
  std::size_t free_;
  std::uint64_t nextTicket_ = 0;  // the turn the next request gets
  std::uint64_t serving_ = 0;     // the turn whose request is served next
};

// What a job counts against the budget for a picture of this size: its decoded bitmap at
// three bytes a pixel. A job holds up to about 1.7 times that at its peak (the photo,
// detected in place, and with --auto under a method other than the spread its values at
// two bytes a pixel, besides the method's own grid); counting the bitmap alone keeps the
// budget in the units of the allocation limit, which bounds that bitmap, so one photo
// alone gets what it always got.
std::size_t PictureBytes(int width, int height);

}  // namespace venule::batch

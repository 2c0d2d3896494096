// The process-wide pixel allocation limit set for one scope: the old limit comes back however
// the scope is left, so a failing test cannot leave it changed for the next.
#pragma once

#include <cstddef>

#include "venule/bitmap.h"

namespace venule::test {

class AllocationLimitGuard {
 public:
  explicit AllocationLimitGuard(std::size_t bytes) : saved_(PixelAllocationLimit()) {
    SetPixelAllocationLimit(bytes);
  }
  ~AllocationLimitGuard() { SetPixelAllocationLimit(saved_); }
  AllocationLimitGuard(const AllocationLimitGuard&) = delete;
  AllocationLimitGuard& operator=(const AllocationLimitGuard&) = delete;

 private:
  std::size_t saved_;
};

}  // namespace venule::test

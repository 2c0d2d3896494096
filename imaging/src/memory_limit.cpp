#include "venule/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace venule {

namespace {

constexpr std::size_t kFloor = std::size_t{64} << 20;

std::size_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<std::size_t>::max();
  const auto p = static_cast<std::size_t>(pages);
  const auto s = static_cast<std::size_t>(pageSize);
  if (p > std::numeric_limits<std::size_t>::max() / s)
    return std::numeric_limits<std::size_t>::max();
  return p * s;
}

std::size_t ResourceLimit(int resource) {
  rlimit r{};
  if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(r.rlim_cur);
}

}  // namespace

std::size_t MachineAllocationLimit() {
  const std::size_t total =
      std::min({PhysicalMemory(), ResourceLimit(RLIMIT_AS), ResourceLimit(RLIMIT_DATA)});
  return std::max(total / 4, kFloor);
}

}  // namespace venule

#include "venule/cpus.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace venule {

int UsableCpus() {
  // A mask as large as the kernel's: sched_getaffinity refuses (EINVAL) a set smaller than
  // the kernel's CPU count, which can exceed glibc's fixed cpu_set_t of 1024.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    const int got = sched_getaffinity(0, size, set);
    const int error = errno;
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (count > 0) return count;
    if (got == 0 || error != EINVAL) break;
  }
  const unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace venule

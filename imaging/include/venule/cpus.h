// How many CPUs this process may run on, for every count of threads chosen by default.
#pragma once

namespace venule {

// The CPUs in this process's affinity mask (sched_getaffinity): what taskset, cgroups'
// cpusets, Slurm's --cpus-per-task and the like leave it, rather than the machine's count
// that std::thread::hardware_concurrency gives. At least 1; the machine's count where the
// mask cannot be read.
int UsableCpus();

}  // namespace venule

// Work on large images split into bands of consecutive rows, one thread per band. Internal
// to the imaging library.
#pragma once

#include <cstddef>
#include <functional>

namespace venule::bands {

// Work on fewer bytes than this stays on the calling thread: handing a band to another
// thread costs more than it saves there.
inline constexpr std::size_t kThreadBytes = std::size_t{4} << 20;
// The most threads one piece of work uses; memory rather than arithmetic limits it beyond.
inline constexpr int kMaxThreads = 4;

// The threads worth using on work over `bytes` bytes: one below kThreadBytes, else one per
// CPU this process may run on (UsableCpus) up to kMaxThreads.
int ThreadsFor(std::size_t bytes);

// Runs band(first, end) over rows 0 .. count split into `threads` bands of consecutive
// rows (fewer when there are fewer rows): the first on the calling thread, the others on
// threads kept for the bands of every call (started on first need, joined when the process
// ends); the calling thread runs those no kept thread has taken, so every band runs even
// where no thread can be started. Returns when every band is done; then throws the first
// exception a band threw, if any.
void InBands(int count, int threads, const std::function<void(int first, int end)>& band);

}  // namespace venule::bands

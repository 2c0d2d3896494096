// Preloaded into the memcheck run of the window session, and nowhere else.
//
// When libhwy is loaded, its initialiser measures the resolution of its cycle timer with
// RDTSCP. valgrind runs that instruction only where the processor advertises it, and some
// virtual machines run it without advertising it, so the session would die of SIGILL
// before main. Nothing of ours reads the timer; this answers the one call the initialiser
// makes through libhwy's own symbol, with the value of no consequence.
namespace hwy::platform {

double TimerResolution();
double TimerResolution() { return 1.0; }

}  // namespace hwy::platform

/* Preloaded into venule-batch by the durability test: the Nth call of syncfs (N from
 * VENULE_KILL_AT_SYNCFS) ends the process at once, as a crash at that moment would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <unistd.h>

int syncfs(int fd) {
  static atomic_int calls;
  const char* at = getenv("VENULE_KILL_AT_SYNCFS");
  if (at != NULL && atomic_fetch_add(&calls, 1) + 1 == atoi(at)) raise(SIGKILL);
  int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "syncfs");
  return next(fd);
}

// venule-batch: the window's load, vein detection and save for many files at once.
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "options.h"
#include "output_file.h"
#include "run.h"
#include "venule/jpeg_image.h"

namespace {

// An interrupted run leaves no half-written hidden files behind; finished results stay.
extern "C" void OnTerminatingSignal(int sig) {
  venule::batch::RemoveTemporaryFiles();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Every image takes fresh, separately mapped buffers of tens of megabytes; on 4 KiB pages
// that is thousands of page faults per image, which on virtual machines cost more than the
// decoding. glibc's malloc asks for transparent huge pages when its hugetlb tunable is 1,
// but it reads tunables only at start-up, so the program restarts itself once with it set
// (an explicit setting by the user, even 0, is left alone). Output does not depend on it.
void RestartWithHugePages(char* argv[]) {
  const char* old = std::getenv("GLIBC_TUNABLES");
  std::string tunables = old != nullptr ? old : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
  tunables += tunables.empty() ? "glibc.malloc.hugetlb=1" : ":glibc.malloc.hugetlb=1";
  const std::string saved = old != nullptr ? old : "";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No /proc, or no exec: carry on with ordinary pages.
  if (old != nullptr) {
    setenv("GLIBC_TUNABLES", saved.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace venule::batch;
  // The window decides this from the screen; without one, full colour is the only choice
  // that gives the window's result on any ordinary display.
  venule::JPEGDefaults.PixelFormat = venule::TJPEGPixelFormat::jf24Bit;
  const mode_t mask = umask(0);
  umask(mask);
  SetCreationMode(0666 & ~mask);

  const ParsedCommandLine command = ParseCommandLine(argc, argv);
  switch (command.action) {
    case ParsedCommandLine::kHelp:
      std::fputs(HelpText().c_str(), stdout);
      return 0;
    case ParsedCommandLine::kVersion:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case ParsedCommandLine::kUsageError:
      std::fprintf(stderr, "%s\n", command.message.c_str());
      return 2;
    case ParsedCommandLine::kRun:
      break;
  }

  RestartWithHugePages(argv);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnTerminatingSignal);

  return RunCommand(command);
}

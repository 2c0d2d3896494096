// venule-batch: the window's load, vein detection and save for many files at once.
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "options.h"
#include "output_file.h"
#include "run.h"

namespace {

// An interrupted run leaves no half-written hidden files behind; finished results stay.
extern "C" void OnTerminatingSignal(int sig) {
  venule::batch::RemoveTemporaryFiles();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace venule::batch;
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

  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, OnTerminatingSignal);

  return RunCommand(command);
}

// Command-line options of venule-batch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "venule/detection.h"
#include "venule/emphasis.h"

namespace venule::batch {

enum class OutputFormat { kJpeg, kPng };

// The index-th of count shares of the inputs (0 <= index < count); count 1 is every input.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t count = 1;
};

struct BatchOptions {
  DetectionTexts texts;  // as typed; converted once by ParseDetectionTexts
  bool coloring = false;
  bool autoGain = false;  // amplification and lower cut-off chosen per photo
  EmphasisMethod method = EmphasisMethod::kSpread;
  OutputFormat format = OutputFormat::kJpeg;
  int jobs = 0;  // 0: one per available core
  Shard shard;
  bool overwrite = false;
  std::string outdir;
  std::vector<std::string> inputs;
  std::string filesFrom;  // NUL-separated list of inputs ("-": standard input); empty: none
  std::string report;     // CSV report ("-": standard output); empty: none
};

// What the command line asks for. For kRun, options and params are set; for kUsageError,
// message holds the text to print (exit status 2); kHelp and kVersion print and exit 0.
struct ParsedCommandLine {
  enum Action { kRun, kHelp, kVersion, kUsageError } action = kRun;
  BatchOptions options;
  DetectionParams params;
  std::string message;
};

// The value of an environment variable, or nothing when it is not set.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> ProcessEnvironment(const char* name);

// Parses argv without touching any file. Options and inputs may come in any order; "--"
// ends the options. A parameter text is taken whole, blanks and a leading "-" included, and
// a bad one yields exactly the window's conversion message. The environment is read only
// for Slurm's variables: the array task for "--shard slurm", and the task's cores as the
// default of --jobs.
ParsedCommandLine ParseCommandLine(int argc, char* const argv[],
                                   const Environment& env = ProcessEnvironment);

// "K/N" (whole numbers, 0 <= K < N) or "slurm": the share of this task of a Slurm job
// array, K = SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN and N = SLURM_ARRAY_TASK_COUNT,
// accepted only for an array of consecutive indices with step 1. Returns a usage error's
// text, or nothing with shard set.
std::optional<std::string> ParseShard(const std::string& text, const Environment& env,
                                      Shard& shard);

std::string HelpText();
std::string VersionText();

}  // namespace venule::batch

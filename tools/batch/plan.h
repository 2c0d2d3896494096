// Turns the inputs of the command line into the list of files to process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "options.h"

namespace venule::batch {

struct Job {
  std::filesystem::path input;   // as given, or found below a folder given
  std::filesystem::path output;  // inside OUTDIR
};

// A problem found while planning that concerns one input (a folder that cannot be read,
// two inputs that would write the same result, a result that would land on an input).
struct PlanFailure {
  std::string subject;
  std::string message;
};

struct Plan {
  std::vector<Job> jobs;
  std::vector<PlanFailure> failures;
};

// True for names ending in ".jpg" or ".jpeg" in any letter case.
bool HasJpegExtension(const std::filesystem::path& p);

// The result's path relative to OUTDIR for an input whose relative name is rel.
std::filesystem::path OutputName(const std::filesystem::path& rel, OutputFormat format);

// Reads only directories and file status, never writes. Inputs keep their command-line
// order; the files of a folder come in the order of their relative paths. Folders are
// walked without following symbolic links to folders, and OUTDIR is skipped when it lies
// inside one.
// A name that does not exist is kept as a file input: loading it gives the window's
// open-file message.
Plan MakePlan(const std::vector<std::string>& inputs, const std::filesystem::path& outdir,
              OutputFormat format);

}  // namespace venule::batch

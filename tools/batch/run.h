// Runs a plan on a pool of workers and reports on stderr.
#pragma once

#include <cstddef>
#include <string>

#include "options.h"
#include "plan.h"

namespace venule::batch {

// One line of the progress bar: files done / total, rate and time left, fitted to width.
std::string ProgressLine(std::size_t done, std::size_t total, double elapsedSeconds, int width);

// Processes every job with min(jobs, number of jobs) workers, each taking the next file
// when it is free. Returns the exit status: 0 when nothing failed, 1 otherwise.
int RunPlan(const Plan& plan, const ParsedCommandLine& command);

}  // namespace venule::batch

// Helpers for the venule-batch tests: fixture JPEG files made with libjpeg and running the
// program as a child process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

namespace venule::batch::test {

using ::venule::test::ReadFile;
using ::venule::test::TempDir;
using ::venule::test::WriteFile;

// A colour picture of skin-like ramps with veins of lower spread and some noise, so the
// detection gives many different levels and the cut-off splits it.
enum class FixtureKind { kColor, kGray, kCmyk };
std::vector<std::uint8_t> FixtureJpeg(int width, int height, FixtureKind kind = FixtureKind::kColor,
                                      std::uint32_t seed = 1);

// Every regular file below root, by its path relative to root, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> Tree(const std::filesystem::path& root);

struct RunResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs venule-batch from the build tree with args, in the folder cwd, with stdout and
// stderr captured (neither is a terminal) and standard input empty.
RunResult RunBatch(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// Runs script with /bin/sh -c in the folder cwd, stdout and stderr captured; the variable
// VENULE_BATCH holds the path of venule-batch.
RunResult RunShell(const std::string& script, const std::filesystem::path& cwd);

// As RunBatch, but with stderr (and stdout) on a pseudo-terminal; returns what the
// terminal received.
RunResult RunBatchOnTerminal(const std::vector<std::string>& args,
                             const std::filesystem::path& cwd);

std::string BatchProgram();

// A PNG file's pixels as RGB, whatever its colour type; a file libpng cannot read adds a
// test failure and gives an empty picture.
struct Png {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  int channels = 0;  // as stored in the file, before any conversion
};
Png ReadPng(const std::filesystem::path& path);

// Runs body with the working folder set to dir, as a user's relative names need.
template <typename F>
void InFolder(const std::filesystem::path& dir, F&& body) {
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

}  // namespace venule::batch::test

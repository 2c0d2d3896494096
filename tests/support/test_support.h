// Helpers shared by the test programs: a temporary folder per test, whole-file reads and
// writes, and JPEG streams encoded in memory with libjpeg itself.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h needs size_t and FILE declared before it
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace venule::test {

// Whether this build runs under AddressSanitizer, which reserves more address space than
// any ulimit -v allows and counts its own allocations differently.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// Whether this build runs under ThreadSanitizer, which also reserves more address space than
// any ulimit -v allows, and whose runtime defines operator new itself (so a test cannot
// replace it there).
#if defined(__SANITIZE_THREAD__)
#define VENULE_TEST_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VENULE_TEST_UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifdef VENULE_TEST_UNDER_THREAD_SANITIZER
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

// An address-space cap (setrlimit RLIMIT_AS, ulimit -v) cannot be used under either
// sanitizer: each maps terabytes of shadow memory at start. Tests that need one skip, with
// this reason.
inline constexpr bool kNoAddressSpaceCap = kUnderAddressSanitizer || kUnderThreadSanitizer;
inline constexpr const char* kNoAddressSpaceCapReason =
    "the sanitizer maps terabytes of shadow memory; an address-space cap cannot be used under it";

using Bytes = std::vector<std::uint8_t>;

// The whole file; throws when it cannot be opened.
Bytes ReadFile(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);
// Replaces the file's contents, creating the folders above it; throws when that fails.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
void WriteText(const std::filesystem::path& path, const std::string& text);

// A fresh folder under the system's temporary folder, removed with everything in it (its
// owner permissions are given back first, for tests that take them away).
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes the file name inside the folder and returns its path.
  std::string Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

// How a child process that ran `scenario` ended: "true" or "false" for what it returned,
// "threw" for an exception, otherwise the signal that ended it. A scenario still running
// after `seconds` has hung: the alarm ends it ("Alarm clock").
std::string InChild(const std::function<bool()>& scenario, unsigned seconds = 60);

// How a child process ended that ran `ending` and then std::exit(0), so that every exit
// handler and static destructor runs as in a program that ends normally (ending itself may
// also call exit, or destroy what a return from main would): "exit N", or the signal that
// ended it. The parent waits at most `seconds` and then kills the child: "hung".
std::string EndingOfChild(const std::function<void()>& ending, unsigned seconds = 30);

struct EncodeRecipe {
  int width = 24;
  int height = 16;
  int components = 3;                  // samples per input pixel
  J_COLOR_SPACE input = JCS_RGB;       // what the samples are
  J_COLOR_SPACE stored = JCS_UNKNOWN;  // colour space in the file; JCS_UNKNOWN: libjpeg's choice
  bool progressive = false;
  bool arithmetic = false;
  bool subsample = true;  // libjpeg's default chroma sampling; false: every component full size
  int quality = 90;
  int restartRows = 0;
  // Extra markers written after the header markers: (marker code, payload).
  std::vector<std::pair<int, Bytes>> markers;
  // Sample c of pixel (x, y), asked for in raster order (rows, then pixels, then
  // components); the default is a smooth picture with some texture.
  std::function<std::uint8_t(int x, int y, int c)> sample;
};

// The stream libjpeg writes for the recipe; throws with libjpeg's message when it refuses.
Bytes Encode(const EncodeRecipe& recipe);

}  // namespace venule::test

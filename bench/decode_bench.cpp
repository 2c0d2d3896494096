// Decoding a 6000 x 4000 colour JPEG through TJPEGImage (read the file, check the header,
// decode into a 24-bit bitmap; the same with an Exif Orientation tag, turned while decoded)
// against libjpeg-turbo's own command-line decoder with the
// same inverse DCT (`djpeg -dct float`) on the same file, in the same run; and the same load
// in a fresh process of its own each time, as when the program starts with a picture, where
// every buffer is new memory. The turn alone (a stored picture in memory placed upright)
// against a copy of the same bytes. At the end the ratios are printed (of the medians when
// the run has repetitions). Then the first detection after a load against a later one on
// the same picture.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "detection_rows.h"
#include "jpeg_fixtures.h"
#include "test_support.h"
#include "venule/detection.h"
#include "venule/jpeg_image.h"
#include "venule/orientation.h"
#include "venule/pixel_buffers.h"
#include "venule/workspace.h"

extern char** environ;

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// A photo-like picture: smooth shading of skin tones, a few darker vein-like bands and mild
// sensor noise, so that the entropy-coded data are as dense as in a real photograph.
std::vector<std::uint8_t> MakePicture() {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>((seed >> 24) & 0x0F) - 7.5;
      const double shade = 40.0 * std::sin(x / 900.0) * std::cos(y / 700.0);
      const double vein = 30.0 * std::exp(-std::pow(std::sin(x / 180.0 + y / 400.0) * 8.0, 2));
      const double r = 200 + shade - vein + noise;
      const double g = 150 + shade - 0.6 * vein + noise;
      const double b = 130 + shade + 0.2 * vein + noise;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0, 255.0));
      p[1] = static_cast<std::uint8_t>(std::clamp(g, 0.0, 255.0));
      p[2] = static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
    }
  }
  return rgb;
}

// The test file's bytes, once, and the file written from them with an Exif Orientation tag.
std::vector<std::uint8_t> g_bytes;

std::string WriteTestFile() {
  const std::vector<std::uint8_t> rgb = MakePicture();
  venule::test::EncodeRecipe recipe;
  recipe.width = kWidth;
  recipe.height = kHeight;
  recipe.sample = [&rgb](int x, int y, int c) {
    return rgb[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 3 +
               static_cast<std::size_t>(c)];
  };
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("venule-decode-bench-" + std::to_string(getpid()) + ".jpg"))
                               .string();
  g_bytes = venule::test::Encode(recipe);
  venule::test::WriteFile(path, g_bytes);
  return path;
}

std::string g_testFile;  // made on first use, removed at exit
std::map<int, std::string> g_turnedFiles;

const std::string& TestFile() {
  if (g_testFile.empty()) g_testFile = WriteTestFile();
  return g_testFile;
}

// The same picture stored with an Exif Orientation tag: loading turns it upright.
const std::string& TurnedFile(int orientation) {
  std::string& path = g_turnedFiles[orientation];
  if (path.empty()) {
    TestFile();
    path = g_testFile + ".orientation" + std::to_string(orientation) + ".jpg";
    venule::test::WriteFile(
        path, venule::test::WithApp1(g_bytes, venule::test::ExifOrientation(orientation)));
  }
  return path;
}

void BM_TJPEGImage(benchmark::State& state) {
  const std::string& file = TestFile();
  for (auto _ : state) {
    const venule::TBitmap bitmap = venule::LoadJpegFile(file);
    benchmark::DoNotOptimize(bitmap.ScanLine(kHeight - 1));
  }
}

// Loading the photo stored turned: the decode with the turn made on the way, against the
// plain decode of the same picture untagged. The two loads alternate within each iteration,
// so that a machine shared with other work slows both alike; the time reported is the
// turned load's, the counter per_plain is its time over the plain load's. 6 turns rows into
// columns (the common phone case), 3 reverses rows in place.
void BM_TJPEGImageTurned(benchmark::State& state) {
  const std::string& file = TurnedFile(static_cast<int>(state.range(0)));
  const std::string& plainFile = TestFile();
  double turnedSeconds = 0;
  double plainSeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    {
      const venule::TBitmap plain = venule::LoadJpegFile(plainFile);
      benchmark::DoNotOptimize(plain.ScanLine(plain.Height() - 1));
    }
    const auto plainDone = std::chrono::steady_clock::now();
    {
      const venule::TBitmap bitmap = venule::LoadJpegFile(file);
      benchmark::DoNotOptimize(bitmap.ScanLine(bitmap.Height() - 1));
    }
    const auto turnedDone = std::chrono::steady_clock::now();
    const double turned = std::chrono::duration<double>(turnedDone - plainDone).count();
    turnedSeconds += turned;
    plainSeconds += std::chrono::duration<double>(plainDone - start).count();
    state.SetIterationTime(turned);
  }
  state.counters["per_plain"] = turnedSeconds / plainSeconds;
}

venule::TPixelFormat FormatOfBits(std::int64_t bits) {
  if (bits == 8) return venule::TPixelFormat::pf8bit;
  return bits == 32 ? venule::TPixelFormat::pf32bit : venule::TPixelFormat::pf24bit;
}

// A kWidth x kHeight picture of the given depth as a decoder leaves it, every byte set.
venule::TBitmap StoredPicture(venule::TPixelFormat format) {
  venule::TBitmap picture = venule::TBitmap::Uninitialized(kWidth, kHeight, format);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = picture.MutableScanLine(y);
    for (std::size_t i = 0; i < picture.Stride(); ++i) {
      row[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(y));
    }
  }
  return picture;
}

// The turn alone: a stored picture already in memory placed upright, into a bitmap that
// already exists, by the code a turned load uses; against a copy of the same bytes into
// another bitmap (one pass: every byte read and written once), both on this thread. The
// two alternate within each iteration, so that a machine shared with other work slows both
// alike; the time reported is the turn's, the counter per_copy is the turn's time over the
// copy's.
void TurnRows(benchmark::State& state, venule::Orientation o, std::int64_t bits) {
  const venule::TBitmap stored = StoredPicture(FormatOfBits(bits));
  venule::TBitmap upright = venule::SwapsSides(o)
                                ? venule::TBitmap(kHeight, kWidth, stored.PixelFormat())
                                : venule::TBitmap(kWidth, kHeight, stored.PixelFormat());
  venule::TBitmap copy(kWidth, kHeight, stored.PixelFormat());
  const std::size_t bytes = stored.Stride() * kHeight;
  double turnSeconds = 0;
  double copySeconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(copy.MutableScanLine(0), stored.ScanLine(0), bytes);
    benchmark::DoNotOptimize(copy.ScanLine(0));
    benchmark::ClobberMemory();
    const auto copied = std::chrono::steady_clock::now();
    venule::UprightRows rows(upright, o, kWidth, kHeight);
    rows.Place(stored.ScanLine(0), stored.Stride(), kHeight);
    rows.Finish();
    benchmark::DoNotOptimize(upright.ScanLine(0));
    benchmark::ClobberMemory();
    const auto turned = std::chrono::steady_clock::now();
    const double turn = std::chrono::duration<double>(turned - copied).count();
    turnSeconds += turn;
    copySeconds += std::chrono::duration<double>(copied - start).count();
    state.SetIterationTime(turn);
  }
  state.counters["per_copy"] = turnSeconds / copySeconds;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
}

void BM_TurnRows(benchmark::State& state) {
  TurnRows(state, static_cast<venule::Orientation>(state.range(0)), state.range(1));
}

// The same with the kernels of one instruction set (BM_TurnRows/<set>/6/24).
void TurnRowsWith(benchmark::State& state, std::int64_t target, int orientation,
                  std::int64_t bits) {
  const venule::rows::TargetPin pin(target);
  TurnRows(state, static_cast<venule::Orientation>(orientation), bits);
}

// Runs args as a child process to its end and adds the CPU seconds it used to cpuSeconds.
// An error message, or "" when it ran and succeeded.
std::string RunChild(std::vector<std::string> args, double& cpuSeconds) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return args[0] + " not found";
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return args[0] + " failed";
  return "";
}

// Each iteration runs one child process; its CPU time is reported as cpu_s.
void RunChildren(benchmark::State& state, const std::vector<std::string>& args) {
  double childCpu = 0;
  for (auto _ : state) {
    const std::string error = RunChild(args, childCpu);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.counters["cpu_s"] = benchmark::Counter(childCpu, benchmark::Counter::kAvgIterations);
}

void BM_DjpegFloat(benchmark::State& state) {
  RunChildren(state, {"djpeg", "-dct", "float", "-outfile", "/dev/null", TestFile()});
}

// This program started again with kLoadOnce: it loads the file and exits.
constexpr const char* kLoadOnce = "--load-once";

void BM_TJPEGImageFreshProcess(benchmark::State& state) {
  RunChildren(state, {"/proc/self/exe", kLoadOnce, TestFile()});
}

// The detection command (restore, then detection with colouring) on the loaded picture:
// the first one after the load, with no buffer of an earlier picture held, as for the first
// picture a program opens; or a later one on the same picture. Each iteration loads the file
// anew, untimed.
void DetectionAfterLoad(benchmark::State& state, bool first) {
  const std::string& file = TestFile();
  const venule::DetectionTexts texts;
  venule::Workspace ws;
  for (auto _ : state) {
    state.PauseTiming();
    ws = venule::Workspace{};
    venule::ReleaseHeldPixelBuffers();
    ws.Install(venule::LoadJpegFile(file));
    if (!first) venule::RunDetection(ws, texts, true);
    state.ResumeTiming();
    venule::RunDetection(ws, texts, true);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
}

void BM_FirstDetectionAfterLoad(benchmark::State& state) { DetectionAfterLoad(state, true); }
void BM_LaterDetection(benchmark::State& state) { DetectionAfterLoad(state, false); }

// Wall time: djpeg runs in a child process, so CPU time of this process would miss it.
BENCHMARK(BM_TJPEGImage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_TJPEGImageTurned)
    ->Arg(6)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);
BENCHMARK(BM_TurnRows)
    ->ArgsProduct({{6, 3, 8, 2}, {24, 32, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK(BM_DjpegFloat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_TJPEGImageFreshProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
// A load per iteration, untimed: a fixed count keeps the run short.
BENCHMARK(BM_FirstDetectionAfterLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);
BENCHMARK(BM_LaterDetection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

// Remembers each benchmark's real time per iteration to print the ratios at the end: the
// median over the repetitions where there are any, else the last run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      const std::string name =
          r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
      if (!median && medians_.count(name) != 0) continue;
      if (median) medians_.insert(name);
      wall[name] = r.GetAdjustedRealTime();
      for (const char* counter : {"per_copy", "per_plain"}) {
        if (const auto ratio = r.counters.find(counter); ratio != r.counters.end()) {
          alternating[name] = ratio->second.value;
        }
      }
      // CPU time: this thread's for our decoder, the child's for a child process.
      const auto child = r.counters.find("cpu_s");
      cpu[name] = r.GetAdjustedCPUTime();
      if (child != r.counters.end()) {
        cpu[name] = child->second.value * 1e3;  // same unit as the table: ms
      }
    }
  }
  std::map<std::string, double> wall;
  std::map<std::string, double> cpu;
  // Ratios measured within one benchmark, against the work it alternates with.
  std::map<std::string, double> alternating;

 private:
  std::set<std::string> medians_;
};

// Prints ours / base for each table where both ran.
void PrintRatio(const RatioReporter& reporter, const std::string& ours, const std::string& base,
                const char* what) {
  for (const auto* table : {&reporter.wall, &reporter.cpu}) {
    const auto a = table->find(ours);
    const auto b = table->find(base);
    if (a == table->end() || b == table->end()) continue;
    std::printf("ratio %s / %s, %s time: %.3f\n", ours.c_str() + 3, what,
                table == &reporter.wall ? "wall" : "CPU", a->second / b->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the window and venule-batch have: released buffers are kept for the next bitmaps.
  const venule::PixelBufferPool buffers(1);
  if (argc == 3 && std::string(argv[1]) == kLoadOnce) {
    return venule::LoadJpegFile(argv[2]).Height() == kHeight ? 0 : 1;
  }
  for (const std::int64_t target : venule::rows::Targets()) {
    for (const int orientation : {6, 3}) {
      const std::string name = std::string("BM_TurnRows/") + venule::rows::TargetName(target) +
                               "/" + std::to_string(orientation) + "/24";
      benchmark::RegisterBenchmark(name.c_str(), TurnRowsWith, target, orientation, 24)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->MinTime(1.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name : {"BM_TJPEGImage", "BM_TJPEGImageFreshProcess"}) {
    PrintRatio(reporter, name, "BM_DjpegFloat", "djpeg -dct float");
  }
  for (const auto& [name, ratio] : reporter.alternating) {
    const bool load = name.rfind("BM_TJPEGImageTurned", 0) == 0;
    std::printf("ratio %s / %s, wall time: %.3f\n", name.c_str() + 3,
                load ? "TJPEGImage (the same picture untagged)" : "memcpy of the same bytes",
                ratio);
  }
  const auto firstDetection = reporter.wall.find("BM_FirstDetectionAfterLoad");
  const auto laterDetection = reporter.wall.find("BM_LaterDetection");
  if (firstDetection != reporter.wall.end() && laterDetection != reporter.wall.end()) {
    std::printf("ratio FirstDetectionAfterLoad / LaterDetection, wall time: %.3f\n",
                firstDetection->second / laterDetection->second);
  }
  std::error_code ec;
  if (!g_testFile.empty()) std::filesystem::remove(g_testFile, ec);
  for (const auto& [orientation, path] : g_turnedFiles) std::filesystem::remove(path, ec);
  benchmark::Shutdown();
  return 0;
}

// Saving a 6000 x 4000 24-bit picture through TJPEGImage, against cjpeg given the same
// pixels and the same settings, in one run. Prints the ratios of the medians.
//
//   build/release/bench/encode_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "venule/bmp_reader.h"
#include "venule/jpeg_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The sample photograph tiled (mirrored at every seam, so no hard edges appear) to the full
// size: skin-like content, which is what the encoder meets in use.
venule::TBitmap MakePicture() {
  const venule::TBitmap tile = venule::ReadBmp24(venule::test::ReadFile(
      fs::path(VENULE_SOURCE_DIR) / "resources" / "sample" / "hands-896x942.bmp"));
  venule::TBitmap out =
      venule::TBitmap::Uninitialized(kWidth, kHeight, venule::TPixelFormat::pf24bit);
  const int tw = tile.Width();
  const int th = tile.Height();
  for (int y = 0; y < kHeight; ++y) {
    const int ty = (y / th) % 2 == 0 ? y % th : th - 1 - y % th;
    const std::uint8_t* in = tile.ScanLine(ty);
    std::uint8_t* row = out.MutableScanLine(y);
    for (int x = 0; x < kWidth; ++x) {
      const int tx = (x / tw) % 2 == 0 ? x % tw : tw - 1 - x % tw;
      row[x * 3 + 0] = in[tx * 3 + 0];
      row[x * 3 + 1] = in[tx * 3 + 1];
      row[x * 3 + 2] = in[tx * 3 + 2];
    }
  }
  return out;
}

// The machine is shared, so wall time swings with whatever else runs; CPU time (user +
// system) is what each side itself spends. Every benchmark reports CPU seconds as its
// manual time and wall milliseconds as a counter.
double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Fixture {
  fs::path dir;
  venule::TBitmap picture;
  fs::path ppm;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "venule-encode-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    picture = MakePicture();
    ppm = dir / "in.ppm";
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    std::vector<char> rgb(static_cast<std::size_t>(kWidth) * 3);
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* row = picture.ScanLine(y);
      for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i + 0] = static_cast<char>(row[i + 2]);
        rgb[i + 1] = static_cast<char>(row[i + 1]);
        rgb[i + 2] = static_cast<char>(row[i + 0]);
      }
      out.write(rgb.data(), static_cast<std::streamsize>(rgb.size()));
    }
    if (!out) throw std::runtime_error("cannot write " + ppm.string());
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// What the save command does after the dialog: take the image, encode, write the file.
void BM_TJPEGImageSave(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.dir / "venule.jpg").string();
  double wall = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    venule::SaveJpegFile(f.picture, out, 100);
    state.SetIterationTime(ProcessCpuSeconds() - cpu);
    wall += Since(start);
  }
  state.counters["wall_ms"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

// Encoding alone, into memory.
void BM_TJPEGImageCompress(benchmark::State& state) {
  Fixture& f = Shared();
  double wall = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu = ProcessCpuSeconds();
    const std::vector<std::uint8_t> stream = venule::EncodeJpeg(f.picture, 100);
    benchmark::DoNotOptimize(stream.data());
    state.SetIterationTime(ProcessCpuSeconds() - cpu);
    wall += Since(start);
  }
  state.counters["wall_ms"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

void BM_Cjpeg(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.dir / "cjpeg.jpg").string();
  const std::string in = f.ppm.string();
  std::vector<std::string> args = {"cjpeg",   "-quality", "100",      "-dct", "float",
                                   "-sample", "2x2",      "-outfile", out,    in};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  double wall = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cjpeg", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cjpeg could not be started");
      break;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cjpeg failed");
      break;
    }
    state.SetIterationTime(Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
    wall += Since(start);
  }
  state.counters["wall_ms"] = benchmark::Counter(wall, benchmark::Counter::kAvgIterations);
}

// Keeps the median CPU time and wall time of each benchmark for the closing ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.aggregate_name == "median" || (r.run_type == Run::RT_Iteration && r.repetitions <= 1)) {
        median_[r.run_name.function_name] = r.GetAdjustedRealTime();
        wall_[r.run_name.function_name] = r.counters.at("wall_ms").value;
      }
    }
  }
  double Median(const std::string& name) const {
    auto it = median_.find(name);
    return it == median_.end() ? 0 : it->second;
  }
  double Wall(const std::string& name) const {
    auto it = wall_.find(name);
    return it == wall_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> median_;
  std::map<std::string, double> wall_;
};

}  // namespace

BENCHMARK(BM_TJPEGImageSave)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5);
BENCHMARK(BM_Cjpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2)->Repetitions(5);
BENCHMARK(BM_TJPEGImageCompress)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* save = "BM_TJPEGImageSave";
  const char* compress = "BM_TJPEGImageCompress";
  const char* cjpeg = "BM_Cjpeg";
  if (reporter.Median(save) > 0 && reporter.Median(cjpeg) > 0) {
    std::printf("\nmedians, ours / cjpeg (target <= 1.1)\n");
    std::printf("  save (encode + write file), CPU time:  %.3f\n",
                reporter.Median(save) / reporter.Median(cjpeg));
    std::printf("  save (encode + write file), wall time: %.3f\n",
                reporter.Wall(save) / reporter.Wall(cjpeg));
    if (reporter.Median(compress) > 0) {
      std::printf("  encode into memory only, CPU time:     %.3f\n",
                  reporter.Median(compress) / reporter.Median(cjpeg));
    }
    const Fixture& f = Shared();
    const bool same =
        venule::test::ReadFile(f.dir / "venule.jpg") == venule::test::ReadFile(f.dir / "cjpeg.jpg");
    std::printf("streams byte-identical: %s\n", same ? "yes" : "no");
  }
  benchmark::Shutdown();
  return 0;
}

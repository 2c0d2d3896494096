// Every emphasis method on a 6000 x 4000 photo against decoding that photo's JPEG, in one
// run, on both cores: the ratio is what counts, of wall time (also with decode and method in
// turns, which a machine under changing load disturbs least) and of the CPU time of all
// threads. The photo is the built-in
// sample enlarged to 24 MP with a little noise, so its JPEG has the density of a real one. For each
// method also the largest amount of heap memory it held at once, in copies of the photo's bitmap
// (the pixel buffer of the result, which the detection writes anyway, is not heap).
//   emphasis_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "venule/auto_gain.h"
#include "venule/bmp_reader.h"
#include "venule/detection.h"
#include "venule/emphasis.h"
#include "venule/jpeg_image.h"

namespace {

// Heap bytes held now and the most held since the last reset.
std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void Note(std::size_t add) {
  const std::size_t now = g_held += add;
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Counting allocator: the size is kept in front of each block.
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + 16));
  if (p == nullptr) throw std::bad_alloc();
  *p = n;
  Note(n);
  return reinterpret_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
  g_held -= *base;
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

std::string g_file;

// The sample enlarged (bilinear) to cover kWidth x kHeight, plus a little noise.
std::string WriteTestFile() {
  std::FILE* f = std::fopen(VENULE_SAMPLE_BMP, "rb");
  std::vector<std::uint8_t> bytes;
  for (int ch = f != nullptr ? std::fgetc(f) : EOF; ch != EOF; ch = std::fgetc(f)) {
    bytes.push_back(static_cast<std::uint8_t>(ch));
  }
  if (f != nullptr) std::fclose(f);
  const venule::TBitmap sample = venule::ReadBmp24(bytes);
  const double scale = std::max(static_cast<double>(kWidth) / sample.Width(),
                                static_cast<double>(kHeight) / sample.Height());
  std::uint32_t noise = 12345;
  venule::test::EncodeRecipe recipe;
  recipe.width = kWidth;
  recipe.height = kHeight;
  recipe.sample = [&](int x, int y, int c) {
    const double sx = std::min(x / scale, sample.Width() - 1.001);
    const double sy = std::min(y / scale, sample.Height() - 1.001);
    const int x0 = static_cast<int>(sx);
    const int y0 = static_cast<int>(sy);
    const double tx = sx - x0;
    const double ty = sy - y0;
    const auto at = [&](int px, int py) {
      const venule::TColor v = sample.GetPixel(px, py);
      return static_cast<double>(c == 0   ? venule::RedOf(v)
                                 : c == 1 ? venule::GreenOf(v)
                                          : venule::BlueOf(v));
    };
    const double v = (1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x0 + 1, y0)) +
                     ty * ((1 - tx) * at(x0, y0 + 1) + tx * at(x0 + 1, y0 + 1));
    noise = noise * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(
        std::clamp(v + static_cast<double>((noise >> 27) & 15) - 7.5, 0.0, 255.0));
  };
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("venule-emphasis-bench-" + std::to_string(getpid()) + ".jpg"))
                               .string();
  const std::vector<std::uint8_t> jpeg = venule::test::Encode(recipe);
  std::printf("test photo: %d x %d, JPEG of %.1f MB\n", kWidth, kHeight,
              static_cast<double>(jpeg.size()) / 1e6);
  venule::test::WriteFile(path, jpeg);
  return path;
}

const std::string& TestFile() {
  if (g_file.empty()) g_file = WriteTestFile();
  return g_file;
}

const venule::TBitmap& Photo() {
  static const venule::TBitmap photo = venule::LoadJpegFile(TestFile());
  return photo;
}

void BM_Decode(benchmark::State& state) {
  const std::string& file = TestFile();
  for (auto _ : state) {
    const venule::TBitmap bitmap = venule::LoadJpegFile(file);
    benchmark::DoNotOptimize(bitmap.ScanLine(kHeight - 1));
  }
}

// The detection command's road with the method: a copy of the photo (sharing its pixels),
// detected, so the result goes to a buffer of its own. With --auto the pair is chosen first:
// in one call that builds the method's field once (what venule-batch does), or as AutoGain
// then Detect, each building it (the window's two steps).
enum class Auto { kOff, kOnePass, kTwoSteps };

void Method(benchmark::State& state, venule::EmphasisMethod method, Auto autoGain) {
  const venule::TBitmap& photo = Photo();
  const double bitmapBytes = static_cast<double>(photo.Stride()) * photo.Height();
  std::size_t peak = 0;
  for (auto _ : state) {
    venule::TBitmap working = photo;
    g_peak = g_held.load();
    const std::size_t before = g_held;
    venule::DetectionParams p;
    p.coloring = true;
    if (autoGain == Auto::kOnePass) {
      venule::DetectWithAutoGain(working, p, method, {0, 0, working.Width(), working.Height()});
    } else {
      if (autoGain == Auto::kTwoSteps) {
        const venule::Gain g = venule::AutoGain(working, method, p.a, p.c);
        p.a = g.a;
        p.c = g.c;
      }
      venule::Detect(working, p, method);
    }
    peak = std::max(peak, g_peak - before);
    benchmark::DoNotOptimize(working.ScanLine(kHeight - 1));
  }
  state.counters["heap_copies"] = static_cast<double>(peak) / bitmapBytes;
}

// Decode and method in turns within one loop, each timed on the wall clock: on a machine
// whose load changes from second to second, the pair sees the same load, so the ratio of
// their sums is steadier than that of two benchmarks run minutes apart.
void Paired(benchmark::State& state, venule::EmphasisMethod method) {
  const std::string& file = TestFile();
  const venule::TBitmap& photo = Photo();
  double decoding = 0;
  double detecting = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const venule::TBitmap decoded = venule::LoadJpegFile(file);
    benchmark::DoNotOptimize(decoded.ScanLine(kHeight - 1));
    const auto t1 = std::chrono::steady_clock::now();
    venule::TBitmap working = photo;
    venule::DetectionParams p;
    p.coloring = true;
    venule::Detect(working, p, method);
    benchmark::DoNotOptimize(working.ScanLine(kHeight - 1));
    const auto t2 = std::chrono::steady_clock::now();
    decoding += std::chrono::duration<double>(t1 - t0).count();
    detecting += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["vs_decode"] = detecting / decoding;
}

void Register() {
  benchmark::RegisterBenchmark("BM_Decode", BM_Decode)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->MinTime(2.0);
  benchmark::RegisterBenchmark("BM_Decode_cpu", BM_Decode)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->MinTime(2.0);
  for (const venule::EmphasisMethodInfo& info : venule::EmphasisMethods()) {
    for (const auto& [autoGain, suffix] :
         {std::pair{Auto::kOff, ""}, std::pair{Auto::kOnePass, "_auto"},
          std::pair{Auto::kTwoSteps, "_auto_twostep"}}) {
      const std::string name = std::string("BM_") + info.name + suffix;
      benchmark::RegisterBenchmark(
          name.c_str(),
          [m = info.method, autoGain](benchmark::State& s) { Method(s, m, autoGain); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(2.0);
      // CPU time of every thread: what the work costs whatever else the machine runs.
      benchmark::RegisterBenchmark(
          (name + "_cpu").c_str(),
          [m = info.method, autoGain](benchmark::State& s) { Method(s, m, autoGain); })
          ->Unit(benchmark::kMillisecond)
          ->MeasureProcessCPUTime()
          ->MinTime(2.0);
    }
    benchmark::RegisterBenchmark((std::string("BM_paired_") + info.name).c_str(),
                                 [m = info.method](benchmark::State& s) { Paired(s, m); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(4.0);
  }
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // One run each, or the median of repetitions.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if ((r.run_type != Run::RT_Iteration && !median) || r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      const auto paired = r.counters.find("vs_decode");
      if (paired != r.counters.end()) {
        pairs[name.substr(10)] = paired->second.value;
        continue;
      }
      if (name.size() > 4 && name.compare(name.size() - 4, 4, "_cpu") == 0) {
        cpu[name.substr(0, name.size() - 4)] = r.GetAdjustedCPUTime();
      } else {
        wall[name] = r.GetAdjustedRealTime();
      }
    }
  }
  std::map<std::string, double> wall;
  std::map<std::string, double> cpu;
  std::map<std::string, double> pairs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Register();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const auto* table : {&reporter.wall, &reporter.cpu}) {
    const auto decode = table->find("BM_Decode");
    for (const auto& [name, ms] : *table) {
      if (name == "BM_Decode" || decode == table->end()) continue;
      std::printf("ratio %s / decode of the JPEG, %s: %.2f\n", name.c_str() + 3,
                  table == &reporter.wall ? "wall time on both cores" : "CPU time of all threads",
                  ms / decode->second);
    }
  }
  for (const auto& [name, ratio] : reporter.pairs) {
    std::printf("ratio %s / decode of the JPEG, wall time on both cores, in turns: %.2f\n",
                name.c_str(), ratio);
  }
  std::error_code ec;
  if (!g_file.empty()) std::filesystem::remove(g_file, ec);
  benchmark::Shutdown();
  return 0;
}

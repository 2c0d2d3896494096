// What the bands' threads cost a call, against the smallest work that gets threads at all
// (kThreadBytes of source): an area average of 4 MiB of 32-bit pixels at shift 1, and a
// detection of 4 MiB of 24-bit pixels. Empty bands handed to the kept threads are what each
// call pays now; the same bands on threads started and joined in the call are what it paid
// when every call started its own.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "bands.h"
#include "venule/area_average.h"
#include "venule/detection.h"
#include "venule/pixel_buffers.h"

namespace {

using venule::TBitmap;
using venule::TPixelFormat;

TBitmap Pattern(int width, int height, TPixelFormat format) {
  TBitmap bmp = TBitmap::Uninitialized(width, height, format);
  const int bytes = width * venule::BytesPerPixel(format);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (int i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>((i * 7 + y * 13) % 251);
  }
  return bmp;
}

void BM_EmptyBands(benchmark::State& state) {
  const int threads = venule::bands::ThreadsFor(venule::bands::kThreadBytes);
  for (auto _ : state) {
    venule::bands::InBands(512, threads,
                           [](int first, int end) { benchmark::DoNotOptimize(first + end); });
  }
  state.counters["threads"] = threads;
}

void BM_EmptyBandsOnNewThreads(benchmark::State& state) {
  const int threads = venule::bands::ThreadsFor(venule::bands::kThreadBytes);
  const auto band = [](int first, int end) { benchmark::DoNotOptimize(first + end); };
  for (auto _ : state) {
    std::vector<std::jthread> others;
    for (int k = 1; k < threads; ++k) others.emplace_back(band, k, k + 1);
    band(0, 1);
  }
  state.counters["threads"] = threads;
}

void BM_AreaAverage4MiB(benchmark::State& state) {
  const TBitmap source = Pattern(1024, 1024, TPixelFormat::pf32bit);
  TBitmap reduced = venule::UnfilledAreaAverage(source, 1);
  for (auto _ : state) {
    venule::AreaAverageInto(source, 1, {0, 0, reduced.Width(), reduced.Height()}, reduced);
    benchmark::DoNotOptimize(reduced.Bits());
  }
}

void BM_Detection4MiB(benchmark::State& state) {
  const TBitmap source = Pattern(1211, 1155, TPixelFormat::pf24bit);
  const venule::DetectionParams params{};
  for (auto _ : state) {
    TBitmap work = source;
    venule::Detect(work, params, venule::kDetectionThreadsBySize);
    benchmark::DoNotOptimize(work.Bits());
  }
}

BENCHMARK(BM_EmptyBands)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyBandsOnNewThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AreaAverage4MiB)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Detection4MiB)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  const venule::PixelBufferPool buffers(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The detection command on a photograph-sized image against plain copies of the same bytes,
// measured in one binary so that the ratio is what counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "detection_rows.h"
#include "venule/bitmap.h"
#include "venule/detection.h"
#include "venule/workspace.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

venule::TPixelFormat FormatArg(const benchmark::State& state) {
  switch (state.range(0)) {
    case 8:
      return venule::TPixelFormat::pf8bit;
    case 32:
      return venule::TPixelFormat::pf32bit;
    default:
      return venule::TPixelFormat::pf24bit;
  }
}

// Skin-like noise: components near each other, so the emphasis covers the low levels the
// way a real forearm photograph does.
venule::TBitmap MakeImage(venule::TPixelFormat format) {
  venule::TBitmap bmp = venule::TBitmap::Uninitialized(kWidth, kHeight, format);
  if (format == venule::TPixelFormat::pf8bit) {
    std::vector<venule::TColor> pal(256);
    for (int i = 0; i < 256; ++i) pal[static_cast<std::size_t>(i)] = venule::GrayColor(i);
    bmp.SetPalette(std::move(pal));
  }
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> base(90, 230);
  std::uniform_int_distribution<int> jitter(-40, 40);
  const std::size_t bpp = static_cast<std::size_t>(venule::BytesPerPixel(format));
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(kWidth); ++x) {
      const int v = base(rng);
      for (std::size_t k = 0; k < bpp; ++k) {
        row[x * bpp + k] = static_cast<std::uint8_t>(std::clamp(v + jitter(rng), 0, 255));
      }
    }
  }
  return bmp;
}

std::size_t ImageBytes(venule::TPixelFormat format) {
  return *venule::RowStride(kWidth, format) * static_cast<std::size_t>(kHeight);
}

// Restore, then detection with colouring on the working copy that shares the original.
void BM_DetectionCommand(benchmark::State& state) {
  const auto format = FormatArg(state);
  venule::Workspace ws;
  ws.Install(MakeImage(format));
  venule::DetectionTexts texts;
  // The steady state of repeated runs: the previous result's buffer is there to be reused.
  // The first run after a load pays for fresh pages instead, as BM_AllocMemcpy does.
  venule::RunDetection(ws, texts, true);
  for (auto _ : state) {
    venule::RunDetection(ws, texts, true);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ImageBytes(format)));
}

// The first detection after a picture is loaded: the load takes a fresh buffer (or the one a
// previous picture left), and the detection's result needs another fresh one, whose pages
// the kernel has to supply. Against BM_DetectionCommand, the later runs on the same picture.
void BM_FirstDetectionAfterLoad(benchmark::State& state) {
  const auto format = FormatArg(state);
  const venule::TBitmap picture = MakeImage(format);
  venule::DetectionTexts texts;
  std::unique_ptr<venule::Workspace> ws;
  for (auto _ : state) {
    state.PauseTiming();
    ws.reset();
    ws = std::make_unique<venule::Workspace>();
    // What a decoder does: a new bitmap, every row written.
    venule::TBitmap loaded =
        venule::TBitmap::Uninitialized(picture.Width(), picture.Height(), format);
    loaded.SetPalette(picture.Palette());
    std::memcpy(loaded.MutableScanLine(0), picture.Bits(), ImageBytes(format));
    ws->Install(loaded);
    state.ResumeTiming();
    venule::RunDetection(*ws, texts, true);
    benchmark::DoNotOptimize(ws->WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ImageBytes(format)));
}

// The same command with the kernels pinned to one instruction set, as on a processor whose
// best is that one.
void BM_DetectionCommandTarget(benchmark::State& state, std::int64_t target) {
  const auto format = FormatArg(state);
  const venule::rows::TargetPin pin(target);
  venule::Workspace ws;
  ws.Install(MakeImage(format));
  venule::DetectionTexts texts;
  venule::RunDetection(ws, texts, true);
  for (auto _ : state) {
    venule::RunDetection(ws, texts, true);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ImageBytes(format)));
}

// A plain copy of the same bytes into a buffer that already exists.
void BM_Memcpy(benchmark::State& state) {
  const std::size_t n = ImageBytes(FormatArg(state));
  std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[n]);
  std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[n]);
  std::memset(src.get(), 0x5A, n);
  std::memset(dst.get(), 0, n);
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), n);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

// A plain copy of the same bytes into a freshly allocated buffer: what any copy-on-write
// copy of the image costs.
void BM_AllocMemcpy(benchmark::State& state) {
  const std::size_t n = ImageBytes(FormatArg(state));
  std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[n]);
  std::memset(src.get(), 0x5A, n);
  for (auto _ : state) {
    std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[n]);
    std::memcpy(dst.get(), src.get(), n);
    benchmark::DoNotOptimize(dst.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

}  // namespace

BENCHMARK(BM_DetectionCommand)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstDetectionAfterLoad)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocMemcpy)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  for (const std::int64_t target : venule::rows::Targets()) {
    const std::string name = std::string("BM_DetectionCommand/") + venule::rows::TargetName(target);
    benchmark::RegisterBenchmark(name.c_str(), BM_DetectionCommandTarget, target)
        ->Arg(24)
        ->Arg(32)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

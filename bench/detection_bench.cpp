// The detection command on a photograph-sized image against plain copies of the same bytes,
// measured in one binary so that the ratio is what counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "detection_rows.h"
#include "venule/bitmap.h"
#include "venule/detection.h"
#include "venule/pixel_buffers.h"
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
// An 8-bit image has a grey palette, what a greyscale file decodes to, or the 236 colours
// a colour file quantised to 8 bits gets.
venule::TBitmap MakeImage(venule::TPixelFormat format, bool colorPalette = false,
                          int width = kWidth, int height = kHeight) {
  venule::TBitmap bmp = venule::TBitmap::Uninitialized(width, height, format);
  std::mt19937 rng(12345);
  if (format == venule::TPixelFormat::pf8bit) {
    std::vector<venule::TColor> pal(colorPalette ? 236 : 256);
    for (std::size_t i = 0; i < pal.size(); ++i) {
      pal[i] = colorPalette ? static_cast<venule::TColor>(rng() & 0xFFFFFF)
                            : venule::GrayColor(static_cast<int>(i));
    }
    bmp.SetPalette(std::move(pal));
  }
  std::uniform_int_distribution<int> base(90, 230);
  std::uniform_int_distribution<int> jitter(-40, 40);
  const std::size_t bpp = static_cast<std::size_t>(venule::BytesPerPixel(format));
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bmp.MutableScanLine(y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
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

// What a decoder hands over: a new bitmap, every row written.
venule::TBitmap Decoded(const venule::TBitmap& picture) {
  venule::TBitmap loaded =
      venule::TBitmap::Uninitialized(picture.Width(), picture.Height(), picture.PixelFormat());
  loaded.SetPalette(picture.Palette());
  std::memcpy(loaded.MutableScanLine(0), picture.Bits(),
              picture.Stride() * static_cast<std::size_t>(picture.Height()));
  return loaded;
}

// The first detection after a picture is loaded, in the window's order: the new picture is
// decoded while the previous one (its original and its detection result) is still
// installed, then installed in its place, which releases the previous buffers; the
// detection's result then needs a buffer. Against BM_DetectionCommand, the later runs on
// the same picture. With firstOfProcess, no buffer of an earlier picture is held either, as
// for the first picture a process opens: the result's pages are fresh, because the picture
// here is copied rather than decoded and nothing prepared a buffer for it (decode_bench
// measures the first detection after a real load).
void FirstDetectionAfterLoad(benchmark::State& state, bool firstOfProcess) {
  const auto format = FormatArg(state);
  const venule::TBitmap picture = MakeImage(format);
  venule::DetectionTexts texts;
  venule::Workspace ws;
  for (auto _ : state) {
    state.PauseTiming();
    if (firstOfProcess) {
      ws = venule::Workspace{};
      venule::ReleaseHeldPixelBuffers();
    }
    ws.Install(Decoded(picture));
    state.ResumeTiming();
    venule::RunDetection(ws, texts, true);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ImageBytes(format)));
}

void BM_FirstDetectionAfterLoad(benchmark::State& state) { FirstDetectionAfterLoad(state, false); }

void BM_FirstDetectionAfterFirstLoad(benchmark::State& state) {
  FirstDetectionAfterLoad(state, true);
}

// Parameters of the per-target runs. "default": the window's default texts (the level is
// max - min, applied as an offset; an 8-bit image has a grey palette, whose table is a
// single index). "line": an amplification of 1.5, whose level is a straight line with
// halves to even. "lookup": an amplification of 1.1, whose tenths leave only the table
// lookup; for 8 bits, the default texts on a colour palette.
struct ParameterSet {
  const char* name;
  std::int32_t a;
  bool colorPalette;
};
constexpr ParameterSet kParameterSets[] = {
    {"default", 1000, false}, {"line", 1500, false}, {"lookup", 1100, true}};

const char* FormName(venule::rows::ByteMap::Form form) {
  switch (form) {
    case venule::rows::ByteMap::Form::kOffset:
      return "offset";
    case venule::rows::ByteMap::Form::kLine:
      return "line";
    case venule::rows::ByteMap::Form::kTable:
      break;
  }
  return "table";
}

// The command (restore, then detection with colouring) with the kernels pinned to one
// instruction set, as on a processor whose best is that one, on the threads the command
// uses ("all") or on one. The label names the form the table took.
void BM_DetectionCommandTarget(benchmark::State& state, std::int64_t target, int bits,
                               ParameterSet set, int threads) {
  const auto format = bits == 8    ? venule::TPixelFormat::pf8bit
                      : bits == 32 ? venule::TPixelFormat::pf32bit
                                   : venule::TPixelFormat::pf24bit;
  const venule::rows::TargetPin pin(target);
  venule::Workspace ws;
  ws.Install(MakeImage(format, set.colorPalette));
  venule::DetectionParams p;
  p.a = set.a;
  p.coloring = true;
  const venule::rows::Tables tables = venule::rows::MakeTables(ws.original.Bitmap(), p);
  state.SetLabel(FormName(bits == 8 ? tables.index.form : tables.level.form));
  ws.Restore();
  venule::Detect(ws.WorkingBitmap(), p, threads);
  for (auto _ : state) {
    ws.Restore();
    venule::Detect(ws.WorkingBitmap(), p, threads);
    benchmark::DoNotOptimize(ws.WorkingBitmap().Bits());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(ImageBytes(format)));
}

// The row kernels alone on rows that stay in the cache (1920 pixels by 16 rows, from one
// buffer into another): what a pixel costs to compute, apart from what memory costs.
// Against BM_MemcpyInCache on the same bytes.
constexpr int kCacheWidth = 1920;
constexpr int kCacheRows = 16;

void BM_RowsInCache(benchmark::State& state, std::int64_t target, int bits, ParameterSet set) {
  const venule::rows::TargetPin pin(target);
  const auto format = bits == 8    ? venule::TPixelFormat::pf8bit
                      : bits == 32 ? venule::TPixelFormat::pf32bit
                                   : venule::TPixelFormat::pf24bit;
  const venule::TBitmap image = MakeImage(format, set.colorPalette, kCacheWidth, kCacheRows);
  venule::DetectionParams p;
  p.a = set.a;
  p.coloring = true;
  const venule::rows::Tables tables = venule::rows::MakeTables(image, p);
  const std::size_t stride = image.Stride();
  std::vector<std::uint8_t> out(stride * kCacheRows);
  const int bpp = venule::BytesPerPixel(format);
  for (auto _ : state) {
    for (int y = 0; y < kCacheRows; ++y) {
      venule::rows::RewriteRow(image.ScanLine(y), out.data() + stride * static_cast<std::size_t>(y),
                               kCacheWidth, bpp, tables);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kCacheRows * kCacheWidth *
                          bpp);
}

void BM_MemcpyInCache(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(kCacheWidth) * kCacheRows *
                        static_cast<std::size_t>(state.range(0) / 8);
  std::vector<std::uint8_t> src(n, 0x5A);
  std::vector<std::uint8_t> dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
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

// The same copy split in two halves on two threads: what memory gives two cores.
void BM_MemcpyTwoThreads(benchmark::State& state) {
  const std::size_t n = ImageBytes(FormatArg(state));
  std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[n]);
  std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[n]);
  std::memset(src.get(), 0x5A, n);
  std::memset(dst.get(), 0, n);
  const std::size_t half = n / 2;
  for (auto _ : state) {
    std::thread other([&] { std::memcpy(dst.get() + half, src.get() + half, n - half); });
    std::memcpy(dst.get(), src.get(), half);
    other.join();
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
BENCHMARK(BM_FirstDetectionAfterFirstLoad)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyTwoThreads)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllocMemcpy)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyInCache)->Arg(24)->Arg(32)->Arg(8);

int main(int argc, char** argv) {
  // As the window and venule-batch have: released buffers are kept for the next bitmaps.
  const venule::PixelBufferPool buffers(1);
  for (const std::int64_t target : venule::rows::Targets()) {
    for (const int bits : {24, 32, 8}) {
      for (const ParameterSet& set : kParameterSets) {
        // On a grey palette every amplification gives one index.
        if (bits == 8 && std::string(set.name) == "line") continue;
        const std::string name = std::string("BM_DetectionCommand/") +
                                 venule::rows::TargetName(target) + "/" + std::to_string(bits) +
                                 "/" + set.name;
        benchmark::RegisterBenchmark((name + "/all").c_str(), BM_DetectionCommandTarget, target,
                                     bits, set, venule::kDetectionThreadsBySize)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/one").c_str(), BM_DetectionCommandTarget, target,
                                     bits, set, 1)
            ->Unit(benchmark::kMillisecond);
        const std::string cached = std::string("BM_RowsInCache/") +
                                   venule::rows::TargetName(target) + "/" + std::to_string(bits) +
                                   "/" + set.name;
        benchmark::RegisterBenchmark(cached.c_str(), BM_RowsInCache, target, bits, set);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

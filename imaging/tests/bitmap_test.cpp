#include "venule/bitmap.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assertions.h"
#include "bands.h"
#include "bitmaps.h"
#include "test_support.h"
#include "venule/cpus.h"
#include "venule/errors.h"
#include "venule/workspace.h"

namespace venule {
namespace {

using test::AllocationLimitGuard;
using test::GrayPalette;
using test::StoredBytes;

TEST(TBitmapTest, CopiesShareUntilTheFirstWriteAndWritesStayPrivate) {
  TBitmap original(4, 3, TPixelFormat::pf24bit);
  original.SetPixel(1, 1, RGBColor(10, 20, 30));
  TBitmap copy = original;
  EXPECT_TRUE(copy.SharesStorageWith(original));
  EXPECT_EQ(copy.Bits(), original.Bits());

  copy.SetPixel(1, 1, RGBColor(1, 2, 3));
  EXPECT_FALSE(copy.SharesStorageWith(original));
  EXPECT_EQ(copy.GetPixel(1, 1), RGBColor(1, 2, 3));
  EXPECT_EQ(original.GetPixel(1, 1), RGBColor(10, 20, 30));
  EXPECT_FALSE(original.IsShared());

  // The other direction: writing the source leaves its copy alone.
  TBitmap second = original;
  original.SetPixel(0, 0, RGBColor(9, 9, 9));
  EXPECT_EQ(second.GetPixel(0, 0), 0);
  EXPECT_EQ(second.GetPixel(1, 1), RGBColor(10, 20, 30));
}

TEST(TBitmapTest, PrivateCopyKeepsSizeFormatPaletteAndOtherPixels) {
  TBitmap original(3, 2, TPixelFormat::pf8bit);
  original.SetPalette(GrayPalette());
  original.SetPixel(2, 1, GrayColor(77));
  TBitmap copy = original;
  copy.SetPixel(0, 0, GrayColor(5));
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(copy.Palette(), original.Palette());
  EXPECT_EQ(copy.GetPixel(2, 1), GrayColor(77));
  EXPECT_EQ(original.GetPixel(0, 0), 0);
}

TEST(TBitmapTest, RowsAreFourByteAlignedInQImageByteOrder) {
  struct Case {
    TPixelFormat format;
    int width;
    std::size_t stride;
    std::vector<std::uint8_t> firstPixel;  // bytes of RGB(0x11, 0x22, 0x33)
  };
  const Case cases[] = {
      {TPixelFormat::pf24bit, 5, 16, {0x33, 0x22, 0x11}},
      {TPixelFormat::pf32bit, 5, 20, {0x33, 0x22, 0x11, 0x00}},
      {TPixelFormat::pf8bit, 5, 8, {0x01}},
  };
  for (const auto& c : cases) {
    TBitmap bmp(c.width, 2, c.format);
    bmp.SetPalette({0, RGBColor(0x11, 0x22, 0x33)});
    bmp.SetPixel(0, 1, RGBColor(0x11, 0x22, 0x33));
    EXPECT_EQ(bmp.Stride(), c.stride);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bmp.ScanLine(1)) % 4, 0u);
    const std::vector<std::uint8_t> got(bmp.ScanLine(1), bmp.ScanLine(1) + c.firstPixel.size());
    EXPECT_EQ(got, c.firstPixel);
  }
}

// What a write stores and a read gives back, per format.
TEST(TBitmapTest, WriteThenReadFollowsTheFormatTable) {
  struct Case {
    TPixelFormat format;
    TColor written;
    TColor read;
  };
  const Case cases[] = {
      {TPixelFormat::pf24bit, 3289650, 3289650},  // grey 50
      {TPixelFormat::pf24bit, 300, 300},          // red 44, green 1
      {TPixelFormat::pf24bit, RGBColor(1, 2, 3), RGBColor(1, 2, 3)},
      {TPixelFormat::pf32bit, 3289650, 3289650},
      {TPixelFormat::pf32bit, RGBColor(255, 0, 128), RGBColor(255, 0, 128)},
      // Top byte set, bit 31 clear: the colour bytes are stored, the top byte is not.
      {TPixelFormat::pf24bit, 16777216, 0},
      {TPixelFormat::pf24bit, 0x7F123456, 0x123456},
      {TPixelFormat::pf32bit, 0x01ABCDEF, 0xABCDEF},
      // Grey palette: the nearest entry's grey, not the colour written.
      {TPixelFormat::pf8bit, GrayColor(50), GrayColor(50)},
      {TPixelFormat::pf8bit, RGBColor(255, 0, 0), GrayColor(85)},
      {TPixelFormat::pf8bit, RGBColor(10, 20, 30), GrayColor(20)},
  };
  for (const auto& c : cases) {
    TBitmap bmp(3, 3, c.format);
    if (c.format == TPixelFormat::pf8bit) bmp.SetPalette(GrayPalette());
    bmp.SetPixel(2, 1, c.written);
    EXPECT_EQ(bmp.GetPixel(2, 1), c.read) << "written " << c.written;
    EXPECT_EQ(bmp.GetPixel(1, 1), 0);  // its neighbour is untouched
  }
}

TEST(TBitmapTest, ThirtyTwoBitWriteKeepsTheFourthByteAndReadIgnoresIt) {
  TBitmap bmp(2, 1, TPixelFormat::pf32bit);
  bmp.MutableScanLine(0)[7] = 0xA5;
  EXPECT_EQ(bmp.GetPixel(1, 0), 0);  // the fourth byte is not part of the colour
  bmp.SetPixel(1, 0, RGBColor(1, 2, 3));
  const std::uint8_t* p = bmp.ScanLine(0) + 4;
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[1], 2);
  EXPECT_EQ(p[2], 1);
  EXPECT_EQ(p[3], 0xA5);
}

TEST(TBitmapTest, BitThirtyOneSelectsASystemColorByTheLowByte) {
  EXPECT_EQ(SystemColor(0), RGBColor(0xC8, 0xC8, 0xC8));   // scroll bar
  EXPECT_EQ(SystemColor(5), RGBColor(0xFF, 0xFF, 0xFF));   // window background
  EXPECT_EQ(SystemColor(13), RGBColor(0x33, 0x99, 0xFF));  // highlight
  EXPECT_EQ(SystemColor(31), 0);
  EXPECT_EQ(SystemColor(255), 0);
  struct Case {
    TColor written;
    TColor read;
  };
  const Case cases[] = {
      {-1, SystemColor(255)},
      {INT_MIN, SystemColor(0)},
      {static_cast<TColor>(0x80000005u), SystemColor(5)},
      {static_cast<TColor>(0xFFFFFF0Du), SystemColor(13)},
      {static_cast<TColor>(0xC0FFFF1Eu), SystemColor(30)},
      {-256, SystemColor(0)},  // colour fields 0, -1, 0
  };
  for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    for (const auto& c : cases) {
      TBitmap bmp(1, 1, format);
      bmp.SetPixel(0, 0, RGBColor(7, 7, 7));
      bmp.SetPixel(0, 0, c.written);
      EXPECT_EQ(bmp.GetPixel(0, 0), c.read) << "written " << c.written;
    }
  }
}

TEST(TBitmapTest, IndexedWriteStoresTheNearestEntryLowestIndexOnTies) {
  TBitmap bmp(1, 1, TPixelFormat::pf8bit);
  // Entries 2 and 3 are equally near to grey 15, as are 3 and 4 to grey 5.
  bmp.SetPalette(
      {RGBColor(0, 0, 100), RGBColor(40, 40, 40), GrayColor(20), GrayColor(10), GrayColor(0)});
  struct Case {
    TColor written;
    int index;
  };
  const Case cases[] = {
      {GrayColor(2), 4},         {RGBColor(0, 0, 0), 4}, {RGBColor(0, 0, 90), 0},
      {RGBColor(38, 38, 44), 1}, {GrayColor(15), 2},     {GrayColor(5), 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bmp.NearestPaletteIndex(c.written), c.index) << c.written;
    bmp.SetPixel(0, 0, c.written);
    EXPECT_EQ(bmp.ScanLine(0)[0], c.index);
    EXPECT_EQ(bmp.GetPixel(0, 0), bmp.Palette()[static_cast<std::size_t>(c.index)]);
  }
  // Without entry 4, black is nearest to entry 1 by RGB distance, although entry 0 is
  // nearer by the sum of component differences.
  bmp.SetPalette({RGBColor(0, 0, 100), RGBColor(40, 40, 40)});
  EXPECT_EQ(bmp.NearestPaletteIndex(0), 1);
}

TEST(TBitmapTest, IndexedReadOfAnIndexBeyondThePaletteIsBlack) {
  TBitmap bmp(2, 1, TPixelFormat::pf8bit);
  bmp.SetPalette({GrayColor(9), GrayColor(200)});
  bmp.MutableScanLine(0)[0] = 1;
  bmp.MutableScanLine(0)[1] = 7;
  EXPECT_EQ(bmp.GetPixel(0, 0), GrayColor(200));
  EXPECT_EQ(bmp.GetPixel(1, 0), 0);
}

// Rows as B, G, R in every format give what pixel reads give, from any first column: the
// palette's entries (black past its end), 32-bit pixels without their fourth byte.
TEST(TBitmapTest, BgrRowsGiveWhatPixelReadsGive) {
  for (const TPixelFormat format :
       {TPixelFormat::pf8bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    SCOPED_TRACE(static_cast<int>(format));
    TBitmap bmp(7, 3, format);
    if (format == TPixelFormat::pf8bit) bmp.SetPalette({RGBColor(10, 20, 30), RGBColor(1, 2, 3)});
    for (int y = 0; y < 3; ++y) {
      std::uint8_t* row = bmp.MutableScanLine(y);
      for (std::size_t i = 0; i < bmp.Stride(); ++i) row[i] = static_cast<std::uint8_t>(i * 37 + y);
    }
    if (format == TPixelFormat::pf8bit) bmp.MutableScanLine(0)[3] = 1;  // one index in the palette
    const BgrRows rows(bmp);
    std::vector<std::uint8_t> out(3 * 5, 0xEE);
    for (int y = 0; y < 3; ++y) {
      const std::uint8_t* bgr = rows.Row(y, 2, 5, out.data());
      for (int x = 0; x < 5; ++x) {
        const TColor c = bmp.GetPixel(x + 2, y);
        EXPECT_EQ(RGBColor(bgr[x * 3 + 2], bgr[x * 3 + 1], bgr[x * 3]), c) << x << ", " << y;
      }
    }
  }
}

TEST(TBitmapTest, FailedPrivateCopyRaisesOutOfResourcesAndKeepsSharing) {
  TBitmap original(64, 64, TPixelFormat::pf24bit);
  original.SetPixel(3, 3, RGBColor(1, 2, 3));
  TBitmap working = original;
  {
    AllocationLimitGuard limit(100);
    EXPECT_THROW_MSG(working.SetPixel(3, 3, GrayColor(50)), EOutOfResources,
                     "システム リソース不足です");
    EXPECT_THROW(working.MutableScanLine(0), EOutOfResources);
  }
  EXPECT_TRUE(working.SharesStorageWith(original));
  EXPECT_EQ(working.GetPixel(3, 3), RGBColor(1, 2, 3));
  EXPECT_EQ(original.GetPixel(3, 3), RGBColor(1, 2, 3));
  // Once memory is there again, the same write works.
  working.SetPixel(3, 3, GrayColor(50));
  EXPECT_EQ(working.GetPixel(3, 3), GrayColor(50));
  EXPECT_EQ(original.GetPixel(3, 3), RGBColor(1, 2, 3));
}

TEST(TBitmapTest, NewBitmapBeyondTheLimitIsOutOfMemory) {
  AllocationLimitGuard limit(1000);
  EXPECT_THROW(TBitmap(100, 100, TPixelFormat::pf24bit), EOutOfMemory);
  EXPECT_THROW(TBitmap(INT_MAX, INT_MAX, TPixelFormat::pf32bit), EOutOfMemory);
  EXPECT_THROW(TBitmap(-1, 3, TPixelFormat::pf24bit), std::invalid_argument);
}

TEST(TBitmapTest, AccessOutsideTheBitmapReadsZeroAndWritesNothing) {
  TBitmap original(2, 2, TPixelFormat::pf24bit);
  original.SetPixel(0, 0, RGBColor(255, 255, 255));
  TBitmap copy = original;
  for (const auto& [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {INT_MIN, INT_MAX}}) {
    EXPECT_EQ(copy.GetPixel(x, y), 0);
    copy.SetPixel(x, y, RGBColor(1, 1, 1));
  }
  EXPECT_TRUE(copy.SharesStorageWith(original));
  TBitmap empty;
  EXPECT_EQ(empty.GetPixel(0, 0), 0);
  empty.SetPixel(0, 0, 5);
}

TEST(TBitmapTest, RewriteRowsFusesTheCopyWithTheRewriteAndKeepsPadding) {
  // Width 5 at 24 bits leaves one padding byte per row.
  TBitmap original(5, 3, TPixelFormat::pf24bit);
  for (int y = 0; y < 3; ++y) original.MutableScanLine(y)[15] = static_cast<std::uint8_t>(0xA0 + y);
  const auto before = StoredBytes(original);
  TBitmap working = original;
  std::vector<int> rows;
  working.RewriteRows([&](const std::uint8_t* src, std::uint8_t* dst, int y) {
    EXPECT_NE(src, dst);
    EXPECT_EQ(src, original.ScanLine(y));
    rows.push_back(y);
    for (int i = 0; i < 15; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + 1);
  });
  EXPECT_EQ(rows, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(working.SharesStorageWith(original));
  EXPECT_EQ(StoredBytes(original), before);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(working.ScanLine(y)[15], 0xA0 + y);
    EXPECT_EQ(working.GetPixel(4, y), RGBColor(1, 1, 1));
  }
  // Not shared any more: the rows are rewritten where they are.
  const std::uint8_t* bits = working.Bits();
  working.RewriteRows([&](const std::uint8_t* src, std::uint8_t* dst, int) {
    EXPECT_EQ(src, dst);
    dst[0] = 9;
  });
  EXPECT_EQ(working.Bits(), bits);
  EXPECT_EQ(working.GetPixel(0, 2), RGBColor(1, 1, 9));
}

// Split into bands on threads of their own, every row is rewritten exactly once, from its
// own source row into its own destination row, shared or not; more threads than rows
// included.
TEST(TBitmapTest, RewriteRowsInBandsRewritesEveryRowOnce) {
  for (const int h : {1, 2, 3, 7, 64}) {
    for (const int threads : {2, 3, 4, 9}) {
      SCOPED_TRACE(::testing::Message() << "h " << h << " threads " << threads);
      TBitmap original(5, h, TPixelFormat::pf24bit);
      for (int y = 0; y < h; ++y) {
        original.MutableScanLine(y)[0] = static_cast<std::uint8_t>(y);
        original.MutableScanLine(y)[15] = static_cast<std::uint8_t>(0x80 + y);
      }
      for (const bool shared : {true, false}) {
        TBitmap working = original;
        if (!shared) working.Detach();
        std::vector<std::atomic<int>> calls(static_cast<std::size_t>(h));
        std::vector<const std::uint8_t*> sources(static_cast<std::size_t>(h));
        std::vector<const std::uint8_t*> destinations(static_cast<std::size_t>(h));
        working.RewriteRows(
            [&](const std::uint8_t* src, std::uint8_t* dst, int y) {
              const auto row = static_cast<std::size_t>(y);
              calls[row]++;
              sources[row] = src;
              destinations[row] = dst;
              for (int i = 0; i < 15; ++i) dst[i] = static_cast<std::uint8_t>(src[i] + 1);
            },
            threads);
        for (int y = 0; y < h; ++y) {
          const auto row = static_cast<std::size_t>(y);
          EXPECT_EQ(calls[row].load(), 1);
          EXPECT_EQ(sources[row], shared ? original.ScanLine(y) : working.ScanLine(y));
          EXPECT_EQ(destinations[row], working.ScanLine(y));
          EXPECT_EQ(working.GetPixel(0, y), RGBColor(1, 1, y + 1));
          EXPECT_EQ(working.ScanLine(y)[15], 0x80 + y);
        }
      }
    }
  }
}

// A row that throws on another thread than the caller's: the exception reaches the
// caller once every band is over, and a shared bitmap keeps its storage.
TEST(TBitmapTest, RewriteRowsInBandsPassesOnAnExceptionOfAnyBand) {
  const TBitmap original(4, 8, TPixelFormat::pf24bit);
  TBitmap working = original;
  std::atomic<int> calls{0};
  EXPECT_THROW(working.RewriteRows(
                   [&](const std::uint8_t*, std::uint8_t*, int y) {
                     calls++;
                     if (y == 7) throw std::runtime_error("row 7");
                   },
                   4),
               std::runtime_error);
  EXPECT_EQ(calls.load(), 8);
  EXPECT_TRUE(working.SharesStorageWith(original));
}

// How many bands this thread has run, over every call.
thread_local int g_bandsRunHere = 0;

// The bands of one call run at the same time on threads of their own (each waits here until
// all have started), and those threads are kept for the next calls: over several calls no
// more of them appear than one call may use, and they have run bands of earlier calls. In a
// child forked from a process with those threads, which has none of them, every band still
// runs.
TEST(TBitmapTest, RewriteRowsInBandsKeepsItsThreadsForTheNextCalls) {
  constexpr int kBands = 3;
  std::mutex mutex;
  std::map<std::thread::id, int> counts;  // threads other than this one: bands run by then
  for (int call = 0; call < 4; ++call) {
    TBitmap bmp(4, kBands, TPixelFormat::pf24bit);
    std::latch started(kBands);
    bmp.RewriteRows(
        [&](const std::uint8_t*, std::uint8_t*, int) {
          const int count = ++g_bandsRunHere;
          started.arrive_and_wait();
          const std::lock_guard<std::mutex> lock(mutex);
          counts[std::this_thread::get_id()] = count;
        },
        kBands);
  }
  counts.erase(std::this_thread::get_id());
  EXPECT_LE(counts.size(), std::size_t{bands::kMaxThreads - 1});
  // Threads started for each call would each have run one band (even under a reused id).
  const auto most =
      std::max_element(counts.begin(), counts.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  ASSERT_NE(most, counts.end());
  EXPECT_GE(most->second, 2);
  EXPECT_EQ(test::InChild([] {
              TBitmap bmp(4, 64, TPixelFormat::pf24bit);
              std::atomic<int> rows{0};
              bmp.RewriteRows([&](const std::uint8_t*, std::uint8_t*, int) { ++rows; }, kBands);
              return rows == 64;
            }),
            "true");
}

// Under a CPU mask (as taskset, a cpuset or a cluster's scheduler sets one), set in a child
// process: the CPUs counted are the mask's, not the machine's, and large work is given no
// more band threads than there are CPUs to run them.
TEST(TBitmapTest, BandThreadsFollowTheCpusTheProcessMayRunOn) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  }
  for (const std::size_t n : {std::size_t{1}, std::size_t{2}}) {
    if (cpus.size() < n) continue;  // a machine (or mask) of one CPU shows the first case only
    SCOPED_TRACE(n);
    EXPECT_EQ(test::InChild([&] {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (std::size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) return false;
                return UsableCpus() == static_cast<int>(n) &&
                       bands::ThreadsFor(bands::kThreadBytes) == static_cast<int>(n) &&
                       bands::ThreadsFor(bands::kThreadBytes - 1) == 1;
              }),
              "true");
  }
}

TEST(TBitmapTest, RewriteRowsFailsWithoutTouchingASharedBitmap) {
  TBitmap original(32, 32, TPixelFormat::pf32bit);
  TBitmap working = original;
  AllocationLimitGuard limit(64);
  bool called = false;
  EXPECT_THROW_MSG(
      working.RewriteRows([&](const std::uint8_t*, std::uint8_t*, int) { called = true; }),
      EOutOfResources, "システム リソース不足です");
  EXPECT_FALSE(called);
  EXPECT_TRUE(working.SharesStorageWith(original));
}

// The kernel's flags for the mapping that holds p ("hg": huge pages advised), or "" when
// the mapping is not found.
std::string MappingFlags(const void* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(TBitmapTest, LargeBuffersAreHugePageAlignedAndAdvised) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const bool kernelHasHugePages =
      std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
  struct Case {
    int w, h;
    TPixelFormat format;
    bool huge;
  };
  const Case cases[] = {
      {1024, 1024, TPixelFormat::pf24bit, true},  // 3 MiB: more than one huge page
      {1024, 512, TPixelFormat::pf32bit, true},   // exactly one
      {1023, 512, TPixelFormat::pf32bit, false},  // just below it
      {3001, 2001, TPixelFormat::pf8bit, true},   // odd sizes, padded rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h);
    TBitmap bmp(c.w, c.h, c.format);
    const auto address = reinterpret_cast<std::uintptr_t>(bmp.Bits());
    if (c.huge) {
      EXPECT_EQ(address % kHugePage, 0u);
      // An emulator of another processor (qemu-user) takes the advice without passing it on
      // to the kernel, and lists the mappings itself.
      const bool emulated = std::getenv("VENULE_UNDER_EMULATOR") != nullptr;
      if (kernelHasHugePages && !emulated) {
        const std::string flags = MappingFlags(bmp.Bits());
        EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
      }
    }
    // Fresh pixels read zero up to the last byte, and every byte can be written.
    const auto bytes = StoredBytes(bmp);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(bytes.size()));
    std::uint8_t* last = bmp.MutableScanLine(c.h - 1);
    std::memset(last, 0x5A, bmp.Stride());
    EXPECT_EQ(bmp.GetPixel(c.w - 1, c.h - 1), c.format == TPixelFormat::pf8bit ? 0 : 0x5A5A5A);
  }
}

TEST(TPictureTest, EmptyPictureGivesAZeroByZeroBitmap) {
  TPicture picture;
  EXPECT_FALSE(picture.HasBitmap());
  TBitmap& bmp = picture.Bitmap();
  EXPECT_TRUE(picture.HasBitmap());
  EXPECT_EQ(bmp.Width(), 0);
  EXPECT_EQ(bmp.Height(), 0);
  EXPECT_TRUE(bmp.Empty());
  EXPECT_EQ(&picture.Bitmap(), &bmp);
}

TEST(WorkspaceTest, InstallSharesAndRestoreBringsBackTheOriginal) {
  TBitmap loaded(4, 2, TPixelFormat::pf24bit);
  loaded.SetPixel(1, 1, RGBColor(10, 20, 30));
  Workspace ws;
  ws.Install(loaded);
  EXPECT_TRUE(ws.WorkingBitmap().SharesStorageWith(loaded));
  EXPECT_TRUE(ws.original.Bitmap().SharesStorageWith(loaded));

  ws.WorkingBitmap().SetPixel(1, 1, 0);
  EXPECT_EQ(ws.original.Bitmap().GetPixel(1, 1), RGBColor(10, 20, 30));
  ws.Restore();
  EXPECT_TRUE(ws.WorkingBitmap().SharesStorageWith(ws.original.Bitmap()));
  EXPECT_EQ(ws.WorkingBitmap().GetPixel(1, 1), RGBColor(10, 20, 30));

  // An original without a bitmap makes the working picture empty as well.
  Workspace blank;
  blank.working.SetBitmap(loaded);
  blank.Restore();
  EXPECT_FALSE(blank.working.HasBitmap());
  EXPECT_EQ(blank.WorkingBitmap().Width(), 0);
}

}  // namespace
}  // namespace venule

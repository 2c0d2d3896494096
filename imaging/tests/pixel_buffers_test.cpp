// The pixel buffer pool: while it lives, released buffers serve later bitmaps of about their
// size within the slots and budget its owner sets, and buffers are made ready ahead on its
// worker; nothing that fails on the way, and no fork, leaves a bitmap or a release waiting
// for good.
#include "venule/pixel_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bitmaps.h"
#include "test_support.h"
#include "venule/bitmap.h"

namespace {
// While set, every allocation through operator new fails, as when memory runs out.
std::atomic<bool> g_failAllocations{false};
}  // namespace

#ifndef VENULE_TEST_UNDER_THREAD_SANITIZER
// The replacements pair malloc with free; GCC takes the free for one of new's pointers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (g_failAllocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace venule {
namespace {

using test::AllocationLimitGuard;
using test::EndingOfChild;
using test::InChild;
using test::IsMappedPage;
using test::PixelResidency;
using test::Residency;
using test::StoredBytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A zeroed 8-bit bitmap of `mib` MiB, in rows of a quarter MiB.
TBitmap OfMiB(double mib) {
  const auto rows = static_cast<int>(mib * 4);
  return TBitmap(static_cast<int>(kMiB / 4), rows, TPixelFormat::pf8bit);
}

TEST(PixelBuffers, ReleasedBuffersServeLaterRequestsOfAboutTheirSize) {
  struct Case {
    double held, requested;  // MiB
    bool reused;
  };
  const Case cases[] = {
      {10, 10, true},   // the same size
      {10, 9.5, true},  // the same whole huge pages
      {10, 8, true},    // a quarter shorter: the held one is trimmed
      {10, 6, false},   // much shorter: the held one is kept for its own size
      {8, 10, false},   // longer
  };
  const PixelBufferPool pool(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.held << " MiB held, " << c.requested << " requested");
    ReleaseHeldPixelBuffers();
    const std::uint8_t* released = nullptr;
    {
      TBitmap dirty = OfMiB(c.held);
      std::memset(dirty.MutableScanLine(0), 0xEE, dirty.Stride() * dirty.Height());
      released = dirty.Bits();
    }
    const TBitmap zeroed = OfMiB(c.requested);
    EXPECT_EQ(zeroed.Bits() == released, c.reused);
    const auto bytes = StoredBytes(zeroed);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<std::ptrdiff_t>(bytes.size()));
    // A trimmed buffer gives its tail back; a buffer not taken stays held.
    const std::size_t keptBytes = (static_cast<std::size_t>(c.requested * 2) + 1) / 2 * kMiB;
    if (c.reused && c.held > c.requested) {
      EXPECT_FALSE(IsMappedPage(released + keptBytes));
    }
    if (!c.reused) {
      EXPECT_TRUE(IsMappedPage(released));
    }
  }
  ReleaseHeldPixelBuffers();
}

TEST(PixelBuffers, HeldBuffersStayWithinTheSlotsOfTheirPicturesAndTheBudget) {
  {
    const PixelBufferPool pool(1);
    // A picture's original and its result both come back for the next picture.
    std::vector<const std::uint8_t*> pair;
    {
      const TBitmap original = OfMiB(4);
      const TBitmap result = OfMiB(4);
      pair = {original.Bits(), result.Bits()};
    }
    const TBitmap original = OfMiB(4);
    const TBitmap result = OfMiB(4);
    EXPECT_TRUE(std::is_permutation(pair.begin(), pair.end(),
                                    std::vector{original.Bits(), result.Bits()}.begin()));
  }
  // Three are kept for each picture; one more pushes out the one released longest ago, even
  // when the newest is the smallest (a smaller picture loaded after larger ones).
  for (const int pictures : {1, 2}) {
    SCOPED_TRACE(::testing::Message() << pictures << " pictures");
    const PixelBufferPool pool(pictures);
    const int kept = 3 * pictures;
    std::vector<const std::uint8_t*> released;
    for (int i = 0; i <= kept; ++i) {
      const TBitmap b = OfMiB(i == kept ? 4 : 6 + 2 * i);
      released.push_back(b.Bits());
    }
    EXPECT_FALSE(IsMappedPage(released[0]));
    for (int i = 1; i <= kept; ++i) EXPECT_TRUE(IsMappedPage(released[i])) << i;
  }
  // Never more held than the allocation limit: the oldest goes.
  const PixelBufferPool pool(2);
  std::vector<const std::uint8_t*> released;
  {
    const AllocationLimitGuard limit(16 * kMiB);
    {
      std::vector<TBitmap> three;
      for (int i = 0; i < 3; ++i) three.push_back(OfMiB(6));
      for (const auto& b : three) released.push_back(b.Bits());
    }
    EXPECT_FALSE(IsMappedPage(released[0]));
    EXPECT_TRUE(IsMappedPage(released[1]));
    EXPECT_TRUE(IsMappedPage(released[2]));
  }
}

// Without a pool nothing is kept or made ready; a pool gives back all it holds when it ends,
// and bitmaps released after it give theirs back directly.
TEST(PixelBuffers, WithoutAPoolEveryBufferGoesBackToTheSystem) {
  const std::uint8_t* released = nullptr;
  {
    const TBitmap b = OfMiB(4);
    released = b.Bits();
  }
  EXPECT_FALSE(IsMappedPage(released));
  PreparePixelBuffer(1024, 1024, TPixelFormat::pf24bit);
  EXPECT_EQ(PixelResidency(TBitmap::Uninitialized(1024, 1024, TPixelFormat::pf24bit)).resident, 0u);

  auto late = std::make_unique<TBitmap>(OfMiB(4));
  const std::uint8_t* lateBits = late->Bits();
  {
    const PixelBufferPool pool(1);
    const TBitmap b = OfMiB(6);
    released = b.Bits();
  }
  EXPECT_FALSE(IsMappedPage(released));
  late.reset();
  EXPECT_FALSE(IsMappedPage(lateBits));
}

TEST(PixelBuffers, OnePoolAtATime) {
  {
    const PixelBufferPool pool(1);
    EXPECT_THROW(PixelBufferPool(2), std::logic_error);
  }
  const PixelBufferPool next(2);
}

// A buffer prepared for a shape is there, every page in memory, for the next bitmap of
// that shape, which waits for it if need be; a shape served by a held buffer already, or
// one beyond the allocation limit, gets nothing prepared.
TEST(PixelBuffers, PreparedBufferServesTheNextBitmapOfItsShapeWithItsPagesThere) {
  constexpr int kW = 1024, kH = 1024;  // 3 MiB at 24 bits
  const auto fresh = [] { return TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit); };
  const PixelBufferPool pool(1);
  {
    // Unprepared, the pages of a new bitmap are not there yet.
    const TBitmap unprepared = fresh();
    EXPECT_EQ(PixelResidency(unprepared).resident, 0u);
  }
  ReleaseHeldPixelBuffers();
  PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
  {
    const TBitmap prepared = fresh();
    const Residency r = PixelResidency(prepared);
    EXPECT_GT(r.pages, 0u);
    EXPECT_EQ(r.resident, r.pages);
  }
  // The buffer released just now serves the next bitmap; nothing more is prepared.
  PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
  {
    const TBitmap first = fresh();
    const TBitmap second = fresh();
    EXPECT_EQ(PixelResidency(first).resident, PixelResidency(first).pages);
    EXPECT_EQ(PixelResidency(second).resident, 0u);
  }
  ReleaseHeldPixelBuffers();
  {
    const AllocationLimitGuard limit(2 * kMiB);
    PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
  }
  EXPECT_EQ(PixelResidency(fresh()).resident, 0u);
  ReleaseHeldPixelBuffers();
}

// A pool for pictures rewritten in place makes nothing ready ahead, yet keeps what is
// released for the next bitmap of its size.
TEST(PixelBuffers, APoolWithoutPreparingAheadOnlyKeepsReleasedBuffers) {
  constexpr int kW = 1024, kH = 1024;
  const auto fresh = [] { return TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit); };
  const PixelBufferPool pool(1, /*prepareAhead=*/false);
  PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
  {
    TBitmap first = fresh();
    EXPECT_EQ(PixelResidency(first).resident, 0u);
    std::memset(first.MutableScanLine(0), 1, first.Stride() * kH);
  }
  const TBitmap again = fresh();
  EXPECT_EQ(PixelResidency(again).resident, PixelResidency(again).pages);
}

// Memory running out while a buffer is asked to be made ready leaves the pool as if nothing
// had been asked: the request does not throw (a picture being decoded does not fail for
// it), and a bitmap of that size and a release both return.
TEST(PixelBuffers, AnAllocationFailureWhilePreparingLeavesNothingToWaitFor) {
  if (test::kUnderThreadSanitizer) {
    GTEST_SKIP() << "ThreadSanitizer's runtime defines operator new, which this test replaces";
  }
  constexpr int kW = 1024, kH = 1024;
  EXPECT_EQ(InChild([] {
              const PixelBufferPool pool(1);
              // A first preparation, taken and released, so that the pool's own books have
              // grown to what they need before allocations fail.
              PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
              (void)TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit);
              ReleaseHeldPixelBuffers();
              bool threw = false;
              g_failAllocations = true;
              try {
                PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
              } catch (...) {
                threw = true;
              }
              g_failAllocations = false;
              (void)TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit);
              ReleaseHeldPixelBuffers();
              return !threw;
            }),
            "true");
}

// A child forked while the worker makes a buffer ready has no worker: its bitmaps of that
// shape and its releases return (they take fresh buffers there), and in the parent the
// prepared buffer still serves the next bitmap.
TEST(PixelBuffers, AChildForkedWhileABufferIsMadeReadyDoesNotWaitForIt) {
  constexpr int kW = 4000, kH = 3000;  // 36 MB: the worker is still touching it at the fork
  const PixelBufferPool pool(1);
  PreparePixelBuffer(kW, kH, TPixelFormat::pf24bit);
  EXPECT_EQ(InChild([] {
              (void)TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit);
              ReleaseHeldPixelBuffers();
              return true;
            }),
            "true");
  const TBitmap next = TBitmap::Uninitialized(kW, kH, TPixelFormat::pf24bit);
  const Residency r = PixelResidency(next);
  EXPECT_EQ(r.resident, r.pages);
}

// A program that forks after its threads have waited for work, and whose child then ends
// normally, as a test harness or a caller that starts a converter does: the child has none of
// the parent's threads, and its exit handlers (or the destructors of what its main owned)
// must end all the same, within a bound.
struct ForkCase {
  const char* name;
  bool bands;    // a banded detection ran before the fork, so the kept threads wait for work
  bool pool;     // a pool lives at the fork, its worker waiting; a buffer was prepared
  bool destroy;  // the child destroys the pool, as a return from main does, before exit()
  bool work;     // the child makes bitmaps and runs bands before it ends
};

void PrintTo(const ForkCase& c, std::ostream* os) { *os << c.name; }

class ForkedChild : public ::testing::TestWithParam<ForkCase> {};

void RunBands() {
  TBitmap bmp(64, 64, TPixelFormat::pf24bit);
  bmp.RewriteRows([](const std::uint8_t*, std::uint8_t* out, int) { out[0] = 1; }, 3);
}

// Forked at once, the child could copy kept threads that have not yet gone back to waiting,
// and the test would pass by chance.
void LetTheThreadsWait() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST_P(ForkedChild, EndsWithExit) {
  const ForkCase c = GetParam();
  if (c.bands) RunBands();
  std::optional<PixelBufferPool> pool;
  if (c.pool) {
    pool.emplace(1);
    PreparePixelBuffer(1024, 1024, TPixelFormat::pf24bit);
    (void)TBitmap::Uninitialized(1024, 1024, TPixelFormat::pf24bit);  // waits for the worker
  }
  LetTheThreadsWait();
  EXPECT_EQ(EndingOfChild([&] {
              if (c.work) {
                RunBands();
                (void)TBitmap::Uninitialized(1024, 1024, TPixelFormat::pf24bit);
              }
              if (c.destroy) pool.reset();
            }),
            "exit 0");
  // The parent's threads and pool still serve it.
  RunBands();
  if (c.pool) PreparePixelBuffer(1024, 1024, TPixelFormat::pf24bit);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, ForkedChild,
    ::testing::Values(ForkCase{"after_bands", true, false, false, false},
                      ForkCase{"after_bands_working", true, false, false, true},
                      ForkCase{"with_a_pool", false, true, false, false},
                      ForkCase{"returning_from_the_pools_owner", false, true, true, false},
                      ForkCase{"after_both_working_and_returning", true, true, true, true}),
    [](const ::testing::TestParamInfo<ForkCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace venule

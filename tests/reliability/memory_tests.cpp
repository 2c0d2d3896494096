// Decompression bombs and the allocation limit: small files that declare huge pictures or
// need huge decoder buffers fail with the out-of-memory message instead of taking the
// machine's memory, and the default limit follows what the machine and process can have.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "allocation_limit.h"
#include "jpeg_fixtures.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"
#include "venule/memory_limit.h"

namespace venule::test {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

// The message of the failure, or "" when the picture loaded.
std::string LoadMessage(const std::vector<std::uint8_t>& bytes,
                        TJPEGPixelFormat format = TJPEGPixelFormat::jf24Bit) {
  TJPEGImage jpeg;
  jpeg.PixelFormat = format;
  jpeg.LoadFromMemory(bytes);
  TBitmap bmp;
  try {
    jpeg.AssignTo(bmp);
  } catch (const EOutOfMemory& e) {
    return e.Message();
  }
  return "";
}

struct BombCase {
  const char* name;
  JpegKind kind;
  int width;
  int height;
  TJPEGPixelFormat format;
};

void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class Bombs : public ::testing::TestWithParam<BombCase> {};

// Under a 64 MiB limit: the declared bitmap alone is too large (65500 x 65500), or the
// bitmap fits but libjpeg's whole-image buffers do not (progressive coefficients without
// chroma subsampling take twice the bitmap; two-pass quantising keeps a full histogram
// and the whole picture).
TEST_P(Bombs, FailWithTheOutOfMemoryMessage) {
  const BombCase c = GetParam();
  AllocationLimitGuard limit(64 * MiB);
  const auto bytes = Bomb(c.kind, c.width, c.height);
  ASSERT_LT(bytes.size(), 4096u);
  EXPECT_EQ(LoadMessage(bytes, c.format), messages::kOutOfMemory);
}

INSTANTIATE_TEST_SUITE_P(
    Declared, Bombs,
    ::testing::Values(
        BombCase{"baseline_65500", JpegKind::kBaseline, 65500, 65500, TJPEGPixelFormat::jf24Bit},
        BombCase{"progressive_65500", JpegKind::kProgressive, 65500, 65500,
                 TJPEGPixelFormat::jf24Bit},
        BombCase{"greyscale_65500", JpegKind::kGrayscale, 65500, 65500, TJPEGPixelFormat::jf24Bit},
        BombCase{"cmyk_65500", JpegKind::kCmyk, 65500, 65500, TJPEGPixelFormat::jf24Bit},
        BombCase{"quantised_65500", JpegKind::kBaseline, 65500, 65500, TJPEGPixelFormat::jf8Bit},
        BombCase{"progressive_coefficients", JpegKind::kProgressive444, 4000, 4000,
                 TJPEGPixelFormat::jf24Bit},
        BombCase{"two_pass_quantiser", JpegKind::kBaseline, 5000, 5000, TJPEGPixelFormat::jf8Bit}),
    [](const ::testing::TestParamInfo<BombCase>& p) { return std::string(p.param.name); });

// The same coefficient-heavy file loads once the limit leaves room for the buffers: the
// failure above comes from the limit, not from the file.
TEST(Bombs, TheCoefficientBombLoadsUnderAGenerousLimit) {
  AllocationLimitGuard limit(512 * MiB);
  EXPECT_EQ(LoadMessage(Bomb(JpegKind::kProgressive444, 4000, 4000)), "");
}

TEST(Bombs, AFailedBombLeavesTheImageObjectUsable) {
  AllocationLimitGuard limit(64 * MiB);
  TJPEGImage jpeg;
  jpeg.LoadFromMemory(Bomb(JpegKind::kBaseline, 65500, 65500));
  EXPECT_THROW((void)jpeg.GetBitmap(), EOutOfMemory);
  EXPECT_FALSE(jpeg.HasBitmap());
  jpeg.LoadFromMemory(MakeJpeg(JpegKind::kBaseline, 20, 10));
  EXPECT_EQ(jpeg.GetBitmap().Width(), 20);
}

TEST(MachineLimit, IsAQuarterOfPhysicalMemoryAtMost) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  ASSERT_GT(pages, 0);
  const std::size_t physical = static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize);
  const std::size_t limit = MachineAllocationLimit();
  EXPECT_LE(limit, std::max(physical / 4, 64 * MiB));
  EXPECT_GE(limit, 64 * MiB);
}

// Sizes whose byte count does not fit in size_t fail like any allocation too large, also
// with no limit at all.
TEST(SizeOverflow, BitmapSizesThatOverflowAreRefused) {
  AllocationLimitGuard limit(SIZE_MAX);
  EXPECT_THROW(TBitmap(INT_MAX, INT_MAX, TPixelFormat::pf32bit), EOutOfMemory);
  EXPECT_THROW(TBitmap::Uninitialized(INT_MAX, INT_MAX, TPixelFormat::pf24bit), EOutOfMemory);
}

}  // namespace
}  // namespace venule::test

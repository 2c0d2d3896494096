// Cut-off and damaged files: every prefix of a few small pictures and a few thousand random
// single-byte changes go through the whole load path. Each load either gives a picture or
// fails with one of our exception kinds, and a failed load leaves the workspace as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "bitmaps.h"
#include "jpeg_fixtures.h"
#include "venule/bitmap.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"
#include "venule/workspace.h"

namespace venule::test {
namespace {

// What a load did, in a form a failure message can print.
struct Outcome {
  bool loaded = false;
  std::string error;  // exception kind and message when not loaded
};

// The load command's order: decode into a fresh object, install only when that worked.
Outcome LoadInto(Workspace& ws, const std::vector<std::uint8_t>& bytes,
                 TJPEGPixelFormat format = TJPEGPixelFormat::jf24Bit) {
  Outcome o;
  try {
    TJPEGImage jpeg;
    jpeg.PixelFormat = format;
    jpeg.LoadFromMemory(bytes);
    TBitmap bmp;
    jpeg.AssignTo(bmp);
    ws.Install(bmp);
    o.loaded = true;
  } catch (const EJPEG& e) {
    o.error = "EJPEG " + std::to_string(e.Code()) + " " + e.Message();
    EXPECT_EQ(e.Message(), messages::JpegError(e.Code()));
  } catch (const Exception& e) {
    o.error = std::string(typeid(e).name()) + " " + e.Message();
    EXPECT_FALSE(e.Message().empty());
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not one of our errors: " << typeid(e).name() << " " << e.what();
    o.error = "foreign";
  }
  return o;
}

// A workspace holding a known picture, and the means to tell it was left alone.
class Sentinel {
 public:
  Sentinel()
      : picture_(test::PictureOf(7, 5, TPixelFormat::pf24bit,
                                 [](int x, int y) { return RGBColor(x * 30, y * 40, 200); })) {
    ws_.Install(picture_);
  }
  Workspace& ws() { return ws_; }
  // Both views still share the untouched sentinel's pixels.
  ::testing::AssertionResult Unchanged() {
    if (!ws_.working.HasBitmap() || !ws_.original.HasBitmap())
      return ::testing::AssertionFailure() << "a view lost its picture";
    if (!ws_.working.Bitmap().SharesStorageWith(picture_) ||
        !ws_.original.Bitmap().SharesStorageWith(picture_))
      return ::testing::AssertionFailure() << "a view holds another picture";
    if (picture_.GetPixel(6, 4) != RGBColor(180, 160, 200))
      return ::testing::AssertionFailure() << "the pixels changed";
    return ::testing::AssertionSuccess();
  }

 private:
  TBitmap picture_;
  Workspace ws_;
};

// The picture a successful load installed is whole: its declared size, every row readable.
void ExpectSaneInstall(Workspace& ws) {
  TBitmap& b = ws.WorkingBitmap();
  ASSERT_GT(b.Width(), 0);
  ASSERT_GT(b.Height(), 0);
  ASSERT_LE(b.Width(), 65500);
  ASSERT_LE(b.Height(), 65500);
  ASSERT_TRUE(b.SharesStorageWith(ws.original.Bitmap()));
  EXPECT_EQ(b.GetPixel(b.Width() - 1, b.Height() - 1) & ~0xFFFFFF, 0);
}

struct SweepCase {
  JpegKind kind;
  int width;
  int height;
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << KindName(c.kind) << " " << c.width << "x" << c.height;
}

class Sweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  std::vector<std::uint8_t> Fixture() {
    const SweepCase c = GetParam();
    return MakeJpeg(c.kind, c.width, c.height);
  }
};

TEST_P(Sweep, TheWholeFileLoadsAtItsSize) {
  Sentinel s;
  const auto bytes = Fixture();
  const Outcome o = LoadInto(s.ws(), bytes);
  ASSERT_TRUE(o.loaded) << o.error;
  EXPECT_EQ(s.ws().WorkingBitmap().Width(), GetParam().width);
  EXPECT_EQ(s.ws().WorkingBitmap().Height(), GetParam().height);
}

TEST_P(Sweep, EveryPrefixLoadsOrFailsCleanly) {
  const auto bytes = Fixture();
  const std::size_t sof = FindFrameHeader(bytes);
  ASSERT_GT(sof, 0u);
  int loaded = 0;
  int failed = 0;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    Sentinel s;
    const std::vector<std::uint8_t> prefix(bytes.begin(),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(n));
    const Outcome o = LoadInto(s.ws(), prefix);
    if (o.loaded) {
      ++loaded;
      ExpectSaneInstall(s.ws());
      // Whatever the cut, a picture that loads has the size its header declares.
      EXPECT_EQ(s.ws().WorkingBitmap().Width(), GetParam().width) << "prefix " << n;
    } else {
      ++failed;
      ASSERT_TRUE(s.Unchanged()) << "prefix " << n << ": " << o.error;
    }
    if (HasFailure()) {
      ADD_FAILURE() << "first failing prefix length " << n << " of " << bytes.size();
      return;
    }
  }
  // Nothing before the frame header can load, and a cut inside the scan data still shows
  // a picture: both outcomes must have been seen.
  EXPECT_GE(failed, static_cast<int>(sof));
  EXPECT_GT(loaded, 0);
}

TEST_P(Sweep, RandomSingleByteChangesLoadOrFailCleanly) {
  const auto bytes = Fixture();
  std::mt19937 rng(20261215u + static_cast<unsigned>(GetParam().kind));
  std::uniform_int_distribution<std::size_t> where(0, bytes.size() - 1);
  std::uniform_int_distribution<int> value(0, 255);
  int failed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::uint8_t> damaged = bytes;
    const std::size_t at = where(rng);
    const auto v = static_cast<std::uint8_t>(value(rng));
    damaged[at] = v;
    // Every few changes, also decode through the quantised 8-bit path.
    const TJPEGPixelFormat format =
        i % 8 == 0 ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
    Sentinel s;
    const Outcome o = LoadInto(s.ws(), damaged, format);
    if (o.loaded) {
      ExpectSaneInstall(s.ws());
    } else {
      ++failed;
      ASSERT_TRUE(s.Unchanged()) << "byte " << at << " = " << int{v} << ": " << o.error;
    }
    if (HasFailure()) {
      ADD_FAILURE() << "change " << i << ": byte " << at << " set to " << int{v};
      return;
    }
  }
  // Changes to the markers must have been caught.
  EXPECT_GT(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Sweep,
                         ::testing::Values(SweepCase{JpegKind::kBaseline, 45, 37},
                                           SweepCase{JpegKind::kProgressive, 40, 33},
                                           SweepCase{JpegKind::kGrayscale, 33, 29},
                                           SweepCase{JpegKind::kCmyk, 30, 26}),
                         [](const ::testing::TestParamInfo<SweepCase>& p) {
                           return std::string(KindName(p.param.kind));
                         });

}  // namespace
}  // namespace venule::test

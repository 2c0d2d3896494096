// What the encoder is given: the colours of the working image, whatever its format, and
// nothing of the working image changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "save_support.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const TBitmap& bmp) {
  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = 100;
  jpeg.Compress();
  return jpeg.Data().Data;
}

struct Error {
  int max = 0;
  double mean = 0;
};

// Per-channel difference between the bitmap's colours and the decoded pixels.
Error Compare(const TBitmap& bmp, const test::Decoded& d) {
  Error e;
  long long sum = 0;
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) {
      const TColor c = bmp.GetPixel(x, y);
      const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3];
      for (int diff : {RedOf(c) - p[0], GreenOf(c) - p[1], BlueOf(c) - p[2]}) {
        e.max = std::max(e.max, std::abs(diff));
        sum += std::abs(diff);
      }
    }
  }
  e.mean = static_cast<double>(sum) / (3.0 * bmp.Width() * bmp.Height());
  return e;
}

struct RoundTripCase {
  std::string name;
  std::function<TBitmap()> make;
  int maxError;      // largest per-channel difference allowed
  double meanError;  // mean per-channel difference allowed
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class SaveRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Quality 100 still loses a little to colour conversion, 4:2:0 chroma subsampling and the
// DCT; the bounds sit just above what these images measure (noted at the table), and far
// below what a swapped channel, a shifted row or a wrong palette would give.
TEST_P(SaveRoundTrip, DecodedPixelsAreCloseToTheSavedOnes) {
  const TBitmap bmp = GetParam().make();
  const test::Decoded d = test::Decode(Encode(bmp));
  ASSERT_EQ(d.code, 0);
  ASSERT_EQ(d.width, bmp.Width());
  ASSERT_EQ(d.height, bmp.Height());
  const Error e = Compare(bmp, d);
  RecordProperty("max_error", e.max);
  RecordProperty("mean_error_x1000", static_cast<int>(e.mean * 1000));
  EXPECT_LE(e.max, GetParam().maxError);
  EXPECT_LE(e.mean, GetParam().meanError);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SaveRoundTrip,
    // Measured (max, mean): sample 14, 0.31; ramp 16, 0.84; one wide 2, 0.41; one high 9,
    // 0.61; grey palette 1, 0.08; 32-bit 20, 0.81. The ramps' largest errors sit at their
    // sharp blue steps, where 4:2:0 subsampling averages two sides of an edge.
    ::testing::Values(RoundTripCase{"Sample", [] { return test::SampleBitmap(); }, 16, 0.4},
                      RoundTripCase{"Ramp", [] { return test::RampBitmap(97, 61); }, 20, 1.0},
                      RoundTripCase{"OneWide", [] { return test::RampBitmap(1, 50); }, 4, 0.6},
                      RoundTripCase{"OneHigh", [] { return test::RampBitmap(50, 1); }, 12, 0.8},
                      RoundTripCase{"GreyPalette", [] { return test::GrayPaletteBitmap(64, 48); },
                                    2, 0.15},
                      RoundTripCase{"Bits32", [] { return test::Bitmap32(64, 48); }, 24, 1.0},
                      RoundTripCase{"LoadedFromGreyscaleFile",
                                    [] { return test::LoadedGrayscaleBitmap(64, 48); }, 4, 0.5}),
    [](const ::testing::TestParamInfo<RoundTripCase>& p) { return p.param.name; });

// An 8-bit palette bitmap and a 32-bit bitmap are encoded as exactly the 24-bit bitmap of
// the same colours: palette looked up, fourth byte ignored.
struct FormatCase {
  std::string name;
  std::function<TBitmap()> make;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class SaveFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SaveFormats, EncodesLikeThe24BitBitmapOfTheSameColors) {
  const TBitmap bmp = GetParam().make();
  EXPECT_EQ(Encode(bmp), Encode(test::As24Bit(bmp)));
}

TEST_P(SaveFormats, LeavesTheWorkingImageAsItWas) {
  const TBitmap bmp = GetParam().make();
  const TBitmap before = test::As24Bit(bmp);
  const TPixelFormat format = bmp.PixelFormat();
  const std::vector<TColor> palette = bmp.Palette();
  const std::uint8_t* bits = bmp.Bits();
  {
    TJPEGImage jpeg;
    jpeg.Assign(bmp);
    jpeg.Compress();
    EXPECT_TRUE(bmp.IsShared());  // the object holds the pixels without copying them
  }
  EXPECT_EQ(bmp.PixelFormat(), format);
  EXPECT_EQ(bmp.Palette(), palette);
  EXPECT_EQ(bmp.Bits(), bits);
  EXPECT_FALSE(bmp.IsShared());
  EXPECT_TRUE(SamePixels(bmp, before));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SaveFormats,
    ::testing::Values(
        FormatCase{"Bits24", [] { return test::RampBitmap(41, 29); }},
        FormatCase{"GreyPalette8Bit", [] { return test::GrayPaletteBitmap(41, 29); }},
        FormatCase{
            "ColourPalette8Bit",
            [] {
              // A short palette: indices past its end read as black.
              TBitmap b(23, 17, TPixelFormat::pf8bit);
              b.SetPalette({RGBColor(200, 30, 10), RGBColor(5, 180, 90), RGBColor(20, 40, 250)});
              for (int y = 0; y < 17; ++y) {
                for (int x = 0; x < 23; ++x) {
                  b.MutableScanLine(y)[x] = static_cast<std::uint8_t>((x / 4 + y / 4) % 5);
                }
              }
              return b;
            }},
        FormatCase{"Bits32", [] { return test::Bitmap32(41, 29); }}),
    [](const ::testing::TestParamInfo<FormatCase>& p) { return p.param.name; });

TEST(SaveObject, AssignDropsTheEncodedStreamAndTakesTheNewBitmap) {
  TJPEGImage jpeg;
  jpeg.CompressionQuality = 100;
  jpeg.Assign(test::RampBitmap(20, 10));
  jpeg.Compress();
  ASSERT_FALSE(jpeg.Data().Data.empty());
  EXPECT_EQ(jpeg.Data().StoredWidth, 20);
  EXPECT_EQ(jpeg.Data().StoredHeight, 10);

  const TBitmap second = test::RampBitmap(7, 13);
  jpeg.Assign(second);
  EXPECT_TRUE(jpeg.Data().Data.empty());
  EXPECT_TRUE(jpeg.HasBitmap());
  jpeg.DIBNeeded();  // has a bitmap: nothing to decode
  jpeg.Compress();
  EXPECT_EQ(jpeg.Data().StoredWidth, 7);
  EXPECT_EQ(jpeg.Data().StoredHeight, 13);
  EXPECT_EQ(jpeg.Data().Data, Encode(second));
}

// An object that holds a file's bytes and no bitmap: Compress decodes them first and
// encodes the result; SaveToFile alone writes the bytes it holds, untouched.
TEST(SaveObject, LoadedObjectCompressesItsDecodedBitmap) {
  const Bytes file = test::GrayscaleJpeg(40, 30);
  TJPEGImage jpeg;
  jpeg.LoadFromMemory(file);
  jpeg.CompressionQuality = 100;
  jpeg.Compress();
  EXPECT_TRUE(jpeg.HasBitmap());
  const test::Decoded d = test::Decode(jpeg.Data().Data);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
}

TEST(SaveObject, LoadedObjectSavesItsBytesWithoutEncoding) {
  const Bytes file = test::GrayscaleJpeg(40, 30);
  test::TempDir dir;
  TJPEGImage jpeg;
  jpeg.LoadFromMemory(file);
  jpeg.SaveToFile((dir / "copy.jpg").string());
  EXPECT_EQ(test::ReadFile(dir / "copy.jpg"), file);
}

TEST(SaveObject, PropertiesComeFromTheDefaultsAndSurviveAssign) {
  TJPEGImage jpeg;
  EXPECT_EQ(jpeg.CompressionQuality, 90);
  EXPECT_FALSE(jpeg.Grayscale);
  EXPECT_FALSE(jpeg.ProgressiveEncoding);
  jpeg.CompressionQuality = 100;
  jpeg.Assign(test::RampBitmap(3, 3));
  EXPECT_EQ(jpeg.CompressionQuality, 100);
}

}  // namespace
}  // namespace venule

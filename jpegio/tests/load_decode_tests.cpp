// Decoding: the bitmaps a load produces, compared with what libjpeg itself delivers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "allocation_limit.h"
#include "assertions.h"
#include "bitmaps.h"
#include "jpeg_read.h"
#include "load_fixtures.h"
#include "venule/errors.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Bytes;
using test::EncodeRecipe;
using test::Reference;

TBitmap Load(const Bytes& jpeg, TJPEGPixelFormat format = TJPEGPixelFormat::jf24Bit) {
  TJPEGImage image;
  image.PixelFormat = format;
  image.LoadFromMemory(jpeg);
  return image.GetBitmap();
}

// Every pixel of a 24-bit bitmap against libjpeg's RGB output.
void ExpectSameAsLibjpegRgb(const TBitmap& bmp, const Bytes& jpeg) {
  const Reference ref = test::ReferenceDecode(jpeg, JCS_RGB);
  ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
  ASSERT_EQ(bmp.Width(), ref.width);
  ASSERT_EQ(bmp.Height(), ref.height);
  int mismatches = 0;
  for (int y = 0; y < ref.height; ++y) {
    const std::uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < ref.width; ++x) {
      const std::uint8_t* s = &ref.samples[static_cast<std::size_t>((y * ref.width + x) * 3)];
      const std::uint8_t* p = row + x * 3;
      if (p[0] != s[2] || p[1] != s[1] || p[2] != s[0]) {
        if (++mismatches <= 3) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// An APP1 block carrying an Exif orientation of 6 (turn right to view).
struct ColorCase {
  const char* name;
  EncodeRecipe recipe;
};

void PrintTo(const ColorCase& c, std::ostream* os) { *os << c.name; }

class ColorFiles : public ::testing::TestWithParam<ColorCase> {};

TEST_P(ColorFiles, MatchLibjpegRgbOutputIn24Bit) {
  const Bytes jpeg = test::Encode(GetParam().recipe);
  const TBitmap bmp = Load(jpeg);
  EXPECT_EQ(bmp.Width(), GetParam().recipe.width);
  EXPECT_EQ(bmp.Height(), GetParam().recipe.height);
  ExpectSameAsLibjpegRgb(bmp, jpeg);
}

EncodeRecipe Color(int w, int h) {
  EncodeRecipe s;
  s.width = w;
  s.height = h;
  return s;
}

template <typename F>
EncodeRecipe With(EncodeRecipe s, F change) {
  change(s);
  return s;
}

const ColorCase kColorCases[] = {
    {"Baseline420", Color(64, 48)},
    {"Baseline444OddSize", With(Color(33, 17), [](EncodeRecipe& s) { s.subsample = false; })},
    {"Progressive420", With(Color(64, 48), [](EncodeRecipe& s) { s.progressive = true; })},
    {"ProgressiveOddSize", With(Color(45, 29), [](EncodeRecipe& s) { s.progressive = true; })},
    {"Arithmetic", With(Color(40, 40), [](EncodeRecipe& s) { s.arithmetic = true; })},
    {"ArithmeticProgressive", With(Color(40, 24),
                                   [](EncodeRecipe& s) {
                                     s.arithmetic = true;
                                     s.progressive = true;
                                   })},
    {"StoredAsRgb", With(Color(32, 16), [](EncodeRecipe& s) { s.stored = JCS_RGB; })},
    {"RestartMarkers", With(Color(48, 64), [](EncodeRecipe& s) { s.restartRows = 1; })},
    {"OnePixelWide", Color(1, 37)},
    {"OnePixelHigh", Color(45, 1)},
    {"OnePixel", Color(1, 1)},
    // A marker much larger than one 4096-byte input chunk, skipped unread by libjpeg.
    {"LargeUnknownMarker", With(Color(24, 16),
                                [](EncodeRecipe& s) {
                                  s.markers.push_back({JPEG_APP0 + 2, Bytes(20000, 0x5A)});
                                })},
    // An orientation tag that names no turn: the picture keeps its stored width and height
    // (the turns are in load_orientation_tests.cpp).
    {"OrientationTag", With(Color(40, 16),
                            [](EncodeRecipe& s) {
                              s.markers.push_back({JPEG_APP0 + 1, test::ExifOrientation(1)});
                            })},
    // Several chunks of scan data (a noisy picture at full quality).
    {"ScanDataOverManyChunks", With(Color(160, 120),
                                    [](EncodeRecipe& s) {
                                      s.quality = 100;
                                      s.sample = [](int x, int y, int c) {
                                        return static_cast<std::uint8_t>(
                                            (x * 131 + y * 71 + c * 29) ^ (x * y));
                                      };
                                    })},
};

INSTANTIATE_TEST_SUITE_P(Load, ColorFiles, ::testing::ValuesIn(kColorCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ColorFiles, OrientationTagIsPresentInTheFixture) {
  // Guards the fixture itself: the Exif block really is in the stream that is decoded.
  const Bytes jpeg = test::Encode(kColorCases[12].recipe);
  EXPECT_NE(test::FindMarker(jpeg, JPEG_APP0 + 1), test::kNotFound);
}

EncodeRecipe Gray(int w, int h) {
  EncodeRecipe s;
  s.width = w;
  s.height = h;
  s.components = 1;
  s.input = JCS_GRAYSCALE;
  return s;
}

int PaletteGray(int j) { return (255 * j + 117) / 235; }

void ExpectGrayPaletteOf236(const TBitmap& bmp) {
  ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(bmp.Palette().size(), 236u);
  for (int j = 0; j < 236; ++j) {
    EXPECT_EQ(bmp.Palette()[static_cast<std::size_t>(j)], GrayColor(PaletteGray(j)))
        << "entry " << j;
  }
}

class GrayFiles : public ::testing::TestWithParam<TJPEGPixelFormat> {};

TEST_P(GrayFiles, Give8BitWith236GraysAndLibjpegsDitheredIndices) {
  EncodeRecipe s = Gray(70, 50);
  s.sample = [](int x, int y, int) { return static_cast<std::uint8_t>(x * 3 + y); };
  const Bytes jpeg = test::Encode(s);
  const TBitmap bmp = Load(jpeg, GetParam());
  ExpectGrayPaletteOf236(bmp);
  const Reference ref = test::ReferenceDecode(jpeg, JCS_GRAYSCALE, 236, true);
  ASSERT_EQ(ref.colormap.size(), 1u);
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const std::uint8_t index = bmp.ScanLine(y)[x];
      ASSERT_LT(index, 236) << x << "," << y;
      ASSERT_EQ(index, ref.samples[static_cast<std::size_t>(y * ref.width + x)]) << x << "," << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Load, GrayFiles,
                         ::testing::Values(TJPEGPixelFormat::jf24Bit, TJPEGPixelFormat::jf8Bit));

TEST(GrayFiles, PaletteHasOnlyTheExpectedLevels) {
  // Spot values of the level formula: 6 falls between 5 and 7, and both ends are present.
  const std::set<int> expected = {0, 1, 2, 3, 4, 5, 7, 254, 255};
  std::set<int> levels;
  for (int j = 0; j < 236; ++j) levels.insert(PaletteGray(j));
  for (int v : expected) EXPECT_TRUE(levels.count(v)) << v;
  EXPECT_FALSE(levels.count(6));
}

TEST(GrayFiles, FlatLevelBetweenTwoGraysComesOutDithered) {
  EncodeRecipe s = Gray(32, 32);
  s.quality = 100;
  s.sample = [](int, int, int) { return std::uint8_t{6}; };
  const TBitmap bmp = Load(test::Encode(s));
  ExpectGrayPaletteOf236(bmp);
  std::set<TColor> seen;
  for (int y = 0; y < bmp.Height(); ++y) {
    for (int x = 0; x < bmp.Width(); ++x) seen.insert(bmp.GetPixel(x, y));
  }
  EXPECT_EQ(seen, (std::set<TColor>{GrayColor(5), GrayColor(7)}));
}

// Four-component files: CMYK as stored and YCCK, which libjpeg turns back into CMYK.
struct CmykCase {
  const char* name;
  J_COLOR_SPACE stored;
  int tolerance;  // YCCK goes through a colour transform and may round
};

void PrintTo(const CmykCase& c, std::ostream* os) { *os << c.name; }

class CmykFiles : public ::testing::TestWithParam<CmykCase> {};

TEST_P(CmykFiles, Give32BitByTheCmykRuleWithFourthByte255) {
  EncodeRecipe s;
  s.width = 16;
  s.height = 8;
  s.components = 4;
  s.input = JCS_CMYK;
  s.stored = GetParam().stored;
  s.quality = 100;
  s.subsample = false;
  static constexpr std::uint8_t kSamples[4] = {255, 0, 128, 200};
  s.sample = [](int, int, int c) { return kSamples[c]; };
  const Bytes jpeg = test::Encode(s);
  for (TJPEGPixelFormat format : {TJPEGPixelFormat::jf24Bit, TJPEGPixelFormat::jf8Bit}) {
    const TBitmap bmp = Load(jpeg, format);
    ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf32bit);
    const Reference ref = test::ReferenceDecode(jpeg, JCS_CMYK);
    for (int y = 0; y < bmp.Height(); ++y) {
      for (int x = 0; x < bmp.Width(); ++x) {
        const std::uint8_t* p = bmp.ScanLine(y) + x * 4;
        const std::uint8_t* k = &ref.samples[static_cast<std::size_t>((y * ref.width + x) * 4)];
        ASSERT_EQ(p[0], k[2] * k[3] / 255);
        ASSERT_EQ(p[1], k[1] * k[3] / 255);
        ASSERT_EQ(p[2], k[0] * k[3] / 255);
        ASSERT_EQ(p[3], 255);
        const TColor c = bmp.GetPixel(x, y);
        ASSERT_NEAR(RedOf(c), 200, GetParam().tolerance);
        ASSERT_NEAR(GreenOf(c), 0, GetParam().tolerance);
        ASSERT_NEAR(BlueOf(c), 100, GetParam().tolerance);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Load, CmykFiles,
                         ::testing::Values(CmykCase{"Cmyk", JCS_CMYK, 0},
                                           CmykCase{"Ycck", JCS_YCCK, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CmykRule, TruncatesEachProductDividedBy255) {
  struct Row {
    std::uint8_t in[4];
    std::uint8_t out[4];  // B, G, R, x
  };
  const Row rows[] = {
      {{255, 0, 128, 200}, {100, 0, 200, 255}}, {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{0, 0, 0, 255}, {0, 0, 0, 255}},         {{200, 100, 50, 0}, {0, 0, 0, 255}},
      {{254, 1, 128, 254}, {127, 0, 253, 255}},
  };
  for (const Row& r : rows) {
    std::uint8_t p[4] = {r.in[0], r.in[1], r.in[2], r.in[3]};
    jpegio::CMYKToRGB(p, 1);
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
              (std::vector<int>{r.out[0], r.out[1], r.out[2], r.out[3]}));
  }
}

TEST(ColorFiles, EightBitScreenPathQuantisesInTwoPassesTo236Colors) {
  const Bytes jpeg = test::Encode(Color(48, 32));
  const TBitmap bmp = Load(jpeg, TJPEGPixelFormat::jf8Bit);
  ASSERT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
  const Reference ref = test::ReferenceDecode(jpeg, JCS_RGB, 236, true);
  ASSERT_EQ(ref.colormap.size(), 3u);
  const std::size_t n = ref.colormap[0].size();
  ASSERT_LE(n, 236u);
  ASSERT_EQ(bmp.Palette().size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(bmp.Palette()[i],
              RGBColor(ref.colormap[0][i], ref.colormap[1][i], ref.colormap[2][i]));
  }
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      ASSERT_EQ(bmp.ScanLine(y)[x], ref.samples[static_cast<std::size_t>(y * ref.width + x)]);
    }
  }
}

TEST(TruncatedFiles, CutInsideScanDataLoadsWithTheMissingPartMidGray) {
  EncodeRecipe s = Color(64, 64);
  s.quality = 95;
  const Bytes full = test::Encode(s);
  const std::size_t sos = test::FindMarker(full, test::kSos);
  ASSERT_NE(sos, test::kNotFound);
  // Keep the headers and a little of the scan: the top rows decode, the rest has no data.
  const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(sos + 200));
  TJPEGImage image;
  image.LoadFromMemory(cut);
  const TBitmap bmp = image.GetBitmap();
  ASSERT_EQ(bmp.Width(), 64);
  ASSERT_EQ(bmp.Height(), 64);
  for (int y = 48; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) ASSERT_EQ(bmp.GetPixel(x, y), GrayColor(128)) << x << "," << y;
  }
  // The part that was present is the picture, not grey.
  bool anyNotGray = false;
  for (int x = 0; x < 64; ++x) anyNotGray |= bmp.GetPixel(x, 0) != GrayColor(128);
  EXPECT_TRUE(anyNotGray);
}

// libjpeg reads a few bytes ahead of the last blocks, so a file that lacks only its end
// marker (many cameras and tools write none) meets the end of its data with every bit in
// hand: it is whole. One data byte fewer and the last row of blocks has lost data.
TEST(TruncatedFiles, OnlyTheEndMarkerMissingIsWholeOneByteMoreIsDamagedInTheLastBlockRow) {
  struct Case {
    const char* name;
    bool subsample;
    int restartRows;
    bool progressive;
    int blockRows;  // output rows in one row of blocks; 0: the last pass coarsens them all
  };
  for (const Case c :
       {Case{"4:2:0", true, 0, false, 16}, Case{"4:4:4 with restarts", false, 1, false, 8},
        Case{"progressive", true, 0, true, 0}}) {
    EncodeRecipe s = Color(64, 48);
    s.subsample = c.subsample;
    s.restartRows = c.restartRows;
    s.progressive = c.progressive;
    const Bytes full = test::Encode(s);
    ASSERT_EQ(full[full.size() - 2], 0xFF);
    ASSERT_EQ(full[full.size() - 1], JPEG_EOI);
    const Bytes noEnd(full.begin(), full.end() - 2);
    TJPEGImage image;
    image.LoadFromMemory(noEnd);
    const TBitmap decoded = image.GetBitmap();  // the decode happens here
    EXPECT_EQ(image.Notes().damage, 0) << c.name << ": " << image.Notes().damageText;
    EXPECT_EQ(image.Notes().intact, (PixelRect{0, 0, 64, 48})) << c.name;
    EXPECT_TRUE(SamePixels(decoded, Load(full))) << c.name;

    const Bytes cut(full.begin(), full.end() - 3);
    image.LoadFromMemory(cut);
    (void)image.GetBitmap();
    EXPECT_EQ(image.Notes().damage, JWRN_JPEG_EOF) << c.name;
    EXPECT_EQ(image.Notes().damageText, "Premature end of JPEG file") << c.name;
    EXPECT_EQ(image.Notes().intact, (PixelRect{0, 0, 64, 48 - c.blockRows})) << c.name;
  }
  // A progressive file that ends before its last scan has lost that pass everywhere.
  EncodeRecipe s = Color(64, 48);
  s.progressive = true;
  const Bytes full = test::Encode(s);
  std::size_t lastScan = 0;
  for (std::size_t at = 0; at + 1 < full.size(); ++at) {
    if (full[at] == 0xFF && full[at + 1] == test::kSos) lastScan = at;
  }
  TJPEGImage image;
  image.LoadFromMemory(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(lastScan)));
  (void)image.GetBitmap();
  EXPECT_EQ(image.Notes().damage, JWRN_JPEG_EOF);
  EXPECT_EQ(image.Notes().intact, (PixelRect{0, 0, 64, 48}));
}

TEST(TruncatedFiles, ProgressiveCutAfterItsFirstScansLoadsSmoothedLikeLibjpeg) {
  // Only the DC scan and part of the first AC scan are present, so block smoothing decides
  // how the coarse picture looks; libjpeg's default (smoothing on) is the reference.
  EncodeRecipe s = Color(64, 48);
  s.progressive = true;
  const Bytes full = test::Encode(s);
  std::size_t sos = 0;
  for (int i = 0; i < 2; ++i) {
    sos = test::FindMarker(Bytes(full.begin() + static_cast<std::ptrdiff_t>(sos + 1), full.end()),
                           test::kSos) +
          sos + 1;
  }
  const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(sos + 60));
  TJPEGImage image;
  image.LoadFromMemory(cut);
  ExpectSameAsLibjpegRgb(image.GetBitmap(), cut);
}

TEST(DecodedBitmap, IsMadeOnceAndSharedWithTheBitmapItIsAssignedTo) {
  TJPEGImage image;
  image.LoadFromMemory(test::Encode(Color(16, 16)));
  EXPECT_FALSE(image.HasBitmap());
  const TBitmap& first = image.GetBitmap();
  EXPECT_EQ(&image.GetBitmap(), &first);
  TBitmap bmp;
  image.AssignTo(bmp);
  EXPECT_TRUE(bmp.SharesStorageWith(first));
  EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(DecodedBitmap, NextLoadDropsIt) {
  TJPEGImage image;
  image.LoadFromMemory(test::Encode(Color(16, 16)));
  const TBitmap old = image.GetBitmap();
  image.LoadFromMemory(test::Encode(Color(8, 4)));
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_EQ(image.GetBitmap().Width(), 8);
  EXPECT_EQ(image.Data().StoredWidth, 8);
  EXPECT_EQ(image.Data().StoredHeight, 4);
}

TEST(DecodedBitmap, ScaleAndGrayscalePropertiesReachTheDecoder) {
  const Bytes jpeg = test::Encode(Color(64, 48));
  struct Row {
    TJPEGScale scale;
    int w, h;
  };
  for (const Row& r : {Row{TJPEGScale::jsHalf, 32, 24}, Row{TJPEGScale::jsEighth, 8, 6}}) {
    TJPEGImage image;
    image.Scale = r.scale;
    image.LoadFromMemory(jpeg);
    EXPECT_EQ(image.GetBitmap().Width(), r.w);
    EXPECT_EQ(image.GetBitmap().Height(), r.h);
  }
  TJPEGImage gray;
  gray.Grayscale = true;
  gray.LoadFromMemory(jpeg);
  ExpectGrayPaletteOf236(gray.GetBitmap());
}

TEST(DecodedBitmap, AllocationFailureLeavesTheObjectWithoutBitmapAndRetryable) {
  const Bytes jpeg = test::Encode(Color(64, 48));
  TJPEGImage image;
  image.LoadFromMemory(jpeg);
  {
    test::AllocationLimitGuard limit(1024);
    EXPECT_THROW_MSG(image.GetBitmap(), EOutOfMemory, "メモリが足りません");
  }
  EXPECT_FALSE(image.HasBitmap());
  EXPECT_EQ(image.Data().Data, jpeg);
  ExpectSameAsLibjpegRgb(image.GetBitmap(), jpeg);
}

// libjpeg's whole-image buffers count against the same limit as the bitmap. Each row's
// limit lets the bitmap through: a 64 x 64 24-bit bitmap takes 12288 bytes, an 8-bit one
// 4096. With full-size chroma the coefficients of all components take 24576 bytes, the
// two-pass quantiser's copy of the picture 12288.
struct LimitCase {
  const char* name;
  bool progressive;
  TJPEGPixelFormat format;
  std::size_t limit;
  bool fits;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class LibjpegBuffers : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LibjpegBuffers, BeyondTheAllocationLimitGiveEOutOfMemory) {
  const LimitCase& c = GetParam();
  EncodeRecipe s = Color(64, 64);
  s.subsample = false;
  s.progressive = c.progressive;
  TJPEGImage image;
  image.PixelFormat = c.format;
  image.LoadFromMemory(test::Encode(s));
  std::string error = "none";
  {
    test::AllocationLimitGuard limit(c.limit);
    try {
      image.GetBitmap();
    } catch (const EOutOfMemory& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, c.fits ? "none" : "メモリが足りません");
  EXPECT_EQ(image.HasBitmap(), c.fits);
}

INSTANTIATE_TEST_SUITE_P(Load, LibjpegBuffers,
                         ::testing::Values(LimitCase{"BaselineNeedsOnlyTheBitmap", false,
                                                     TJPEGPixelFormat::jf24Bit, 12288, true},
                                           LimitCase{"ProgressiveCoefficients", true,
                                                     TJPEGPixelFormat::jf24Bit, 12288, false},
                                           LimitCase{"ProgressiveCoefficientsWithinLimit", true,
                                                     TJPEGPixelFormat::jf24Bit, 1 << 20, true},
                                           LimitCase{"TwoPassQuantiserPicture", false,
                                                     TJPEGPixelFormat::jf8Bit, 8192, false},
                                           LimitCase{"TwoPassQuantiserPictureWithinLimit", false,
                                                     TJPEGPixelFormat::jf8Bit, 1 << 20, true}),
                         [](const auto& p) { return std::string(p.param.name); });

// A picture large enough for a mapping of its own leaves a second buffer of its shape
// prepared while it decodes, so that the next bitmap of that shape (the first detection's
// result) finds its pages in memory.
TEST(DecodeBuffers, ALargePictureLeavesABufferOfItsShapeReady) {
  const PixelBufferPool pool(1);
  const TBitmap loaded = Load(test::MakeJpeg(test::JpegKind::kBaseline, 1024, 1024));
  const TBitmap next = TBitmap::Uninitialized(1024, 1024, TPixelFormat::pf24bit);
  const test::Residency r = test::PixelResidency(next);
  EXPECT_GT(r.pages, 0u);
  EXPECT_EQ(r.resident, r.pages);
  EXPECT_FALSE(next.SharesStorageWith(loaded));
  ReleaseHeldPixelBuffers();
}

}  // namespace
}  // namespace venule

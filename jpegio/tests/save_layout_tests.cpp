// The byte layout of every saved stream: the exact segments, tables and parameters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "save_annex_k.h"
#include "save_support.h"
#include "venule/jpeg_image.h"

namespace venule {
namespace {

using test::Segment;
using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const TBitmap& bmp, int quality = 100) {
  TJPEGImage jpeg;
  jpeg.Assign(bmp);
  jpeg.CompressionQuality = quality;
  jpeg.DIBNeeded();
  jpeg.Compress();
  return jpeg.Data().Data;
}

Bytes Repeat(std::uint8_t value, std::size_t count) { return Bytes(count, value); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct LayoutCase {
  std::string name;
  std::function<TBitmap()> make;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class SaveLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SaveLayout, SegmentsAreExactlyTheBaselineJfifLayout) {
  const TBitmap bmp = GetParam().make();
  const int w = bmp.Width();
  const int h = bmp.Height();
  const Bytes stream = Encode(bmp);
  const std::vector<Segment> s = test::Segments(stream);

  // SOI, APP0, 2 DQT, SOF0, 4 DHT, SOS, data, EOI: nothing else, nothing after.
  ASSERT_EQ(s.size(), 12u);
  EXPECT_EQ(s[0].marker, 0xD8);

  EXPECT_EQ(s[1].marker, 0xE0);
  EXPECT_EQ(s[1].length, 16);
  EXPECT_EQ(s[1].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE("DQT " + std::to_string(t));
    EXPECT_EQ(s[2 + t].marker, 0xDB);
    EXPECT_EQ(s[2 + t].length, 67);
    EXPECT_EQ(s[2 + t].body, Concat({{static_cast<std::uint8_t>(t)}, Repeat(1, 64)}));
  }

  EXPECT_EQ(s[4].marker, 0xC0);
  EXPECT_EQ(s[4].length, 17);
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  EXPECT_EQ(s[4].body,
            (Bytes{8, hi(h), lo(h), hi(w), lo(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

  const auto& annexK = test::AnnexKTables();
  for (std::size_t t = 0; t < 4; ++t) {
    SCOPED_TRACE("DHT " + std::to_string(t));
    const Bytes expected = Concat({{annexK[t].classAndId}, annexK[t].bits, annexK[t].values});
    EXPECT_EQ(s[5 + t].marker, 0xC4);
    EXPECT_EQ(s[5 + t].length, static_cast<int>(expected.size() + 2));
    EXPECT_EQ(s[5 + t].body, expected);
  }
  EXPECT_EQ(s[5].length, 31);
  EXPECT_EQ(s[6].length, 181);

  EXPECT_EQ(s[9].marker, 0xDA);
  EXPECT_EQ(s[9].length, 12);
  EXPECT_EQ(s[9].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));

  EXPECT_EQ(s[10].marker, 0x00);  // entropy-coded data
  EXPECT_FALSE(s[10].body.empty());
  EXPECT_EQ(s[11].marker, 0xD9);

  // The whole stream decodes to an image of exactly the bitmap's size, three components.
  const test::Decoded d = test::Decode(stream);
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.width, w);
  EXPECT_EQ(d.height, h);
  EXPECT_EQ(d.components, 3);
}

INSTANTIATE_TEST_SUITE_P(
    Images, SaveLayout,
    ::testing::Values(LayoutCase{"Sample896x942", [] { return test::SampleBitmap(); }},
                      LayoutCase{"OnePixel", [] { return test::RampBitmap(1, 1); }},
                      LayoutCase{"OneWide", [] { return test::RampBitmap(1, 333); }},
                      LayoutCase{"OneHigh", [] { return test::RampBitmap(333, 1); }},
                      LayoutCase{"WidestAccepted", [] { return test::RampBitmap(65500, 2); }},
                      LayoutCase{"Noise", [] { return test::NoiseBitmap(300, 200, 3); }},
                      LayoutCase{"GreyPalette8Bit", [] { return test::GrayPaletteBitmap(45, 37); }},
                      LayoutCase{"Bits32", [] { return test::Bitmap32(50, 19); }},
                      LayoutCase{"LoadedFromGreyscaleFile",
                                 [] {
                                   const TBitmap b = test::LoadedGrayscaleBitmap(70, 45);
                                   EXPECT_EQ(b.PixelFormat(), TPixelFormat::pf8bit);
                                   return b;
                                 }}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return p.param.name; });

// The quality property reaches the encoder: below 100 the tables are no longer all ones.
TEST(SaveParameters, CompressionQualityScalesTheQuantisationTables) {
  const std::vector<Segment> s = test::Segments(Encode(test::RampBitmap(32, 32), 50));
  ASSERT_GE(s.size(), 4u);
  ASSERT_EQ(s[2].marker, 0xDB);
  // Quality 50 keeps the Annex K tables unscaled: luminance DC 16, chrominance DC 17.
  EXPECT_EQ(s[2].body.at(1), 16);
  EXPECT_EQ(s[3].body.at(1), 17);
}

// The two other properties that reach the encoder, off by default: a grey file of one
// component, and a progressive file of several scans.
// A 30 x 20 ramp compressed at quality 100 with one of those properties switched on.
Bytes RampWith(bool TJPEGImage::*property) {
  TJPEGImage jpeg;
  jpeg.*property = true;
  jpeg.CompressionQuality = 100;
  jpeg.Assign(test::RampBitmap(30, 20));
  jpeg.Compress();
  return jpeg.Data().Data;
}

TEST(SaveParameters, GrayscaleGivesOneComponent) {
  const test::Decoded d = test::Decode(RampWith(&TJPEGImage::Grayscale));
  EXPECT_EQ(d.code, 0);
  EXPECT_EQ(d.components, 1);
}

TEST(SaveParameters, ProgressiveEncodingGivesSeveralScans) {
  const Bytes stream = RampWith(&TJPEGImage::ProgressiveEncoding);
  int sof2 = 0;
  int scans = 0;
  for (const Segment& s : test::Segments(stream)) {
    sof2 += s.marker == 0xC2;
    scans += s.marker == 0xDA;
  }
  EXPECT_EQ(sof2, 1);
  EXPECT_GT(scans, 1);
  EXPECT_EQ(test::Decode(stream).code, 0);
}

// Same library, same parameters given on cjpeg's command line: the streams must be equal
// byte for byte, entropy-coded data included. This pins down everything the layout check
// cannot see: colour conversion, subsampling, the floating-point DCT.
TEST(SaveParameters, StreamEqualsCjpegWithTheSameSettings) {
  if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "cjpeg (libjpeg-turbo-progs) is not installed";
  }
  const TBitmap bmp = test::SampleBitmap();
  test::TempDir dir;
  Bytes ppm;
  const std::string header =
      "P6\n" + std::to_string(bmp.Width()) + " " + std::to_string(bmp.Height()) + "\n255\n";
  ppm.assign(header.begin(), header.end());
  for (int y = 0; y < bmp.Height(); ++y) {
    const std::uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < bmp.Width(); ++x) {
      ppm.insert(ppm.end(), {row[x * 3 + 2], row[x * 3 + 1], row[x * 3]});
    }
  }
  test::WriteFile(dir / "in.ppm", ppm);
  const std::string cmd = "cjpeg -quality 100 -dct float -sample 2x2 -outfile '" +
                          (dir / "cjpeg.jpg").string() + "' '" + (dir / "in.ppm").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const Bytes ours = Encode(bmp);
  const Bytes theirs = test::ReadFile(dir / "cjpeg.jpg");
  EXPECT_GT(ours.size(), 4096u * 3);  // several full destination buffers, plus a rest
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace venule

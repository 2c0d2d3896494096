// The photos venule-batch streams in row bands give the bytes and messages of the photo
// held whole and detected as the window detects it; the photos it holds stay as they were.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "band_pipeline.h"
#include "failures.h"
#include "jpeg_fixtures.h"
#include "process.h"
#include "support.h"
#include "venule/detection.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"

namespace venule::batch {
namespace {

using ::venule::test::Bytes;
using ::venule::test::EncodeRecipe;

// The result and message of the photo as the window makes them: loaded whole, detected
// from a working copy that shares the original's pixels, saved at quality 100.
struct Held {
  Bytes jpeg;
  std::string message;
  int width = 0;
  int height = 0;
};

Held HeldResult(const std::string& path, const DetectionParams& params) {
  Photo photo = LoadPhotoFile(path);
  const TBitmap original = photo.bitmap;
  TBitmap working = original;
  Detect(working, params);
  Held held;
  held.jpeg = EncodeJpeg(working, 100);
  held.width = working.Width();
  held.height = working.Height();
  if (!photo.damage.empty()) {
    held.message =
        DamageText("libjpeg: " + photo.damage, photo.intact, working.Width(), working.Height());
  }
  return held;
}

struct Written {
  Outcome outcome;
  Bytes bytes;
};

Written Process(const std::string& input, const test::TempDir& dir, const DetectionParams& params,
                OutputFormat format = OutputFormat::kJpeg, const std::string& folder = "") {
  const Job job{input,
                dir.path() / folder / (format == OutputFormat::kJpeg ? "out.jpg" : "out.png")};
  BatchOptions options;
  options.format = format;
  options.overwrite = true;
  std::vector<Outcome> outcomes;
  outcomes.push_back(ProcessFile(job, params, options, 2));
  FileSystemSyncs syncs;
  PlaceDurably({&job}, outcomes, true, syncs);
  Written w{std::move(outcomes[0]), {}};
  if (w.outcome.kind == Outcome::kWritten) w.bytes = test::ReadFile(job.output);
  return w;
}

// Skin-like colours with fine texture, so that every band has many different levels.
std::uint8_t Skin(int x, int y, int c) {
  const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
  const int base[3] = {185, 135, 115};
  const int vein = (x + y / 2) % 41 < 5 ? 25 : 0;
  return static_cast<std::uint8_t>(base[c] - (c == 0 ? vein : -vein / 2) +
                                   static_cast<int>(h % 23) - 11 + (c == 1 ? y % 64 : x % 32));
}

struct StreamCase {
  const char* name;
  int width;
  int height;
  bool subsample;
  bool progressive;
  int restartRows;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamedPhoto : public ::testing::TestWithParam<StreamCase> {};

Bytes Make(const StreamCase& c) {
  EncodeRecipe r;
  r.width = c.width;
  r.height = c.height;
  r.subsample = c.subsample;
  r.progressive = c.progressive;
  r.restartRows = c.restartRows;
  r.quality = 93;
  r.sample = Skin;
  return ::venule::test::Encode(r);
}

TEST_P(StreamedPhoto, GivesTheHeldBytesWithAndWithoutColouring) {
  const StreamCase& c = GetParam();
  test::TempDir dir;
  const std::string in = dir.Write("in.jpg", Make(c));
  DetectionParams colouring;
  colouring.coloring = true;
  colouring.a = 2600;
  colouring.c = 12;
  colouring.cutoff = 40;
  for (const DetectionParams& params : {DetectionParams{}, colouring}) {
    const Held held = HeldResult(in, params);
    const Written got = Process(in, dir, params);
    ASSERT_EQ(got.outcome.kind, Outcome::kWritten) << got.outcome.message;
    EXPECT_EQ(got.bytes, held.jpeg);
    EXPECT_EQ(got.outcome.width, held.width);
    EXPECT_EQ(got.outcome.height, held.height);
    EXPECT_EQ(got.outcome.message, "");
    EXPECT_FALSE(got.outcome.damaged);
  }
}

// Sizes whose bands (about 1 MiB of rows, in 16-row steps) number several times the four
// that are held, the last one short.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamedPhoto,
                         ::testing::Values(StreamCase{"odd_420", 4001, 777, true, false, 0},
                                           StreamCase{"odd_444", 3999, 701, false, false, 0},
                                           StreamCase{"restarts", 3001, 1203, true, false, 1},
                                           StreamCase{"progressive_420", 4003, 651, true, true, 0},
                                           StreamCase{"progressive_444", 2999, 905, false, true, 0},
                                           StreamCase{"one_band", 641, 17, true, false, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

// A file cut short: the rows decoded whole are counted as the whole decode counts them, and
// the flat rest is detected and written as it is there.
TEST(StreamedDamage, ACutFileGivesTheHeldBytesAndMessage) {
  for (const bool progressive : {false, true}) {
    test::TempDir dir;
    const Bytes whole = Make({"cut", 4001, 901, true, progressive, 0});
    const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 5));
    const std::string in = dir.Write("in.jpg", cut);
    const Held held = HeldResult(in, DetectionParams{});
    ASSERT_NE(held.message, "") << "the fixture must be damaged";
    const Written got = Process(in, dir, DetectionParams{});
    ASSERT_EQ(got.outcome.kind, Outcome::kWritten) << got.outcome.message;
    EXPECT_TRUE(got.outcome.damaged);
    EXPECT_EQ(got.outcome.message, held.message) << "progressive " << progressive;
    EXPECT_EQ(got.bytes, held.jpeg) << "progressive " << progressive;
  }
}

// A single-scan file with a second scan after it fails only once every row is decoded
// (libjpeg's "Didn't expect more than one scan"): reported as the held road reports it, and
// the result's folder, not there before, is not made.
TEST(StreamedDamage, AFileThatFailsAtItsEndReadsAsHeldAndMakesNoFolder) {
  test::TempDir dir;
  Bytes bytes = Make({"stray scan", 2001, 901, true, false, 0});
  const std::size_t sos = ::venule::test::FindMarker(bytes, ::venule::test::kSos);
  ASSERT_NE(sos, ::venule::test::kNotFound);
  const std::size_t length = std::size_t{bytes[sos + 2]} << 8 | bytes[sos + 3];
  const Bytes scan(bytes.begin() + static_cast<long>(sos),
                   bytes.begin() + static_cast<long>(sos + 2 + length));
  bytes.resize(bytes.size() - 2);  // the end marker
  bytes.insert(bytes.end(), scan.begin(), scan.end());
  bytes.insert(bytes.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  const std::string in = dir.Write("in.jpg", bytes);
  const Written held = Process(in, dir, DetectionParams{}, OutputFormat::kPng, "held");
  const Written streamed = Process(in, dir, DetectionParams{}, OutputFormat::kJpeg, "streamed");
  ASSERT_EQ(held.outcome.kind, Outcome::kFailed);
  EXPECT_NE(held.outcome.message.find("Didn't expect more than one scan"), std::string::npos)
      << held.outcome.message;
  EXPECT_EQ(streamed.outcome.kind, Outcome::kFailed);
  EXPECT_EQ(streamed.outcome.message, held.outcome.message);
  EXPECT_FALSE(std::filesystem::exists(dir / "held"));
  EXPECT_FALSE(std::filesystem::exists(dir / "streamed"));
}

// The photos held whole (a palette or four-component picture, one the Exif tag turns, PNG
// output) keep the window's bytes, and so does one whose tag says it needs no turn.
TEST(HeldPhoto, GreyCmykEveryTurnAndPngGiveTheWindowsResult) {
  std::vector<std::pair<std::string, Bytes>> photos = {
      {"grey", ::venule::test::MakeJpeg(::venule::test::JpegKind::kGrayscale, 1203, 901)},
      {"cmyk", ::venule::test::MakeJpeg(::venule::test::JpegKind::kCmyk, 1203, 901)},
  };
  const Bytes plain = Make({"turned", 1203, 901, true, false, 0});
  for (int o = 1; o <= 8; ++o) {  // 1: no turn, so streamed
    photos.emplace_back(
        "orientation " + std::to_string(o),
        ::venule::test::WithApp1(plain, ::venule::test::ExifOrientation(o, o % 2 == 0)));
  }
  for (const auto& [name, bytes] : photos) {
    test::TempDir dir;
    const std::string in = dir.Write("in.jpg", bytes);
    const Held held = HeldResult(in, DetectionParams{});
    const Written got = Process(in, dir, DetectionParams{});
    ASSERT_EQ(got.outcome.kind, Outcome::kWritten) << name << ": " << got.outcome.message;
    EXPECT_EQ(got.bytes, held.jpeg) << name;
    EXPECT_EQ(got.outcome.width, held.width) << name;
    EXPECT_EQ(got.outcome.height, held.height) << name;
  }
  test::TempDir dir;
  const std::string in = dir.Write("in.jpg", plain);
  const Written png = Process(in, dir, DetectionParams{}, OutputFormat::kPng);
  ASSERT_EQ(png.outcome.kind, Outcome::kWritten) << png.outcome.message;
  const test::Png got = test::ReadPng(dir / "out.png");
  Photo photo = LoadPhotoFile(in);
  Detect(photo.bitmap, DetectionParams{});
  ASSERT_EQ(got.width, photo.bitmap.Width());
  for (int y = 0; y < photo.bitmap.Height(); y += 97) {
    for (int x = 0; x < photo.bitmap.Width(); x += 89) {
      const TColor c = photo.bitmap.GetPixel(x, y);
      EXPECT_EQ(got.rgb[(static_cast<std::size_t>(y) * got.width + x) * 3], RedOf(c))
          << x << "," << y;
    }
  }
}

// The pipeline itself: bands pass every stage in order, the first stage never runs more
// than the slots ahead of the last, and a stage that throws stops the others and is named.
TEST(BandPipeline, BandsGoInOrderWithinTheSlotsAndAFailureStopsEveryStage) {
  constexpr int kBands = 200;
  constexpr int kSlots = 3;
  std::vector<int> owner(kSlots, -1);  // the band each slot holds
  std::atomic<int> lastDone{-1};
  std::atomic<bool> wrong{false};
  BandPipeline ok(kBands, kSlots,
                  {[&](int band, int slot) {
                     if (band - lastDone.load() > kSlots || slot != band % kSlots) wrong = true;
                     owner[static_cast<std::size_t>(slot)] = band;
                   },
                   [&](int band, int slot) {
                     if (owner[static_cast<std::size_t>(slot)] != band) wrong = true;
                   },
                   [&](int band, int slot) {
                     if (owner[static_cast<std::size_t>(slot)] != band || band != lastDone + 1)
                       wrong = true;
                     lastDone = band;
                   }});
  EXPECT_FALSE(ok.Run().has_value());
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(lastDone.load(), kBands - 1);

  std::atomic<int> decoded{0};
  std::atomic<int> encoded{0};
  BandPipeline failing(kBands, kSlots,
                       {[&](int, int) { ++decoded; },
                        [](int band, int) {
                          if (band == 57) throw std::runtime_error("band 57");
                        },
                        [&](int, int) { ++encoded; }});
  const auto failure = failing.Run();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->stage, 1);
  try {
    std::rethrow_exception(failure->error);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "band 57");
  }
  // Stopped at their next band: none past the one that failed, and the first stage no more
  // than the slots ahead of the last.
  EXPECT_LE(encoded.load(), 57);
  EXPECT_LE(decoded.load(), 57 + kSlots);
}

}  // namespace
}  // namespace venule::batch

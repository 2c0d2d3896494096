// venule-batch over a folder straight from a phone: JPEG photos stored turned, HEIC and HEIF
// photos (some with their own turn), and the files that end up among them (a PNG renamed
// .jpg, text named .heic, a 12-bit JPEG, an empty file, cut-off JPEG and HEIC files). Every
// result is upright and named for its format, every file that cannot be read says what it
// is in one line, a damaged photo is written with a warning, and nothing is written for a
// failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "heif_fixtures.h"
#include "jpeg_fixtures.h"
#include "plan.h"
#include "support.h"
#include "venule/detection.h"
#include "venule/jpeg_image.h"
#include "venule/photo_file.h"
#include "venule/workspace.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;
using test::FixtureJpeg;
using test::ReadFile;
using test::RunBatch;
using test::TempDir;
using test::Tree;
using test::WriteFile;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using Bytes = std::vector<std::uint8_t>;

// A JPEG cut inside its scan data: libjpeg decodes the rows before the cut and leaves the
// rest flat, with a warning.
Bytes CutInScan(const Bytes& jpeg, double keep) {
  const std::size_t sos = ::venule::test::FindMarker(jpeg, ::venule::test::kSos);
  const auto cut = sos + static_cast<std::size_t>(static_cast<double>(jpeg.size() - sos) * keep);
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut));
}

// The frame header of a 12-bit extended sequential JPEG (SOF1, precision 12), as cameras
// with raw-like JPEG output write it; libjpeg here reads 8-bit samples only.
Bytes TwelveBit() {
  Bytes b = FixtureJpeg(16, 16);
  const std::size_t sof = ::venule::test::FindMarker(b, ::venule::test::kSof0);
  b.at(sof + 1) = 0xC1;
  b.at(sof + ::venule::test::kSofPrecision) = 12;
  return b;
}

// What the window saves for the photo after its load and a detection with its defaults.
Bytes WindowResult(const fs::path& photo) {
  Workspace ws;
  ws.Install(LoadPhotoFile(photo.string()).bitmap);
  RunDetection(ws, DetectionTexts{}, false);
  return EncodeJpeg(ws.WorkingBitmap(), 100);
}

// The report's rows, keyed by input; fields split at commas (none of these contain one).
std::map<std::string, std::vector<std::string>> ReportRows(const fs::path& csv) {
  std::map<std::string, std::vector<std::string>> rows;
  std::istringstream in(::venule::test::ReadText(csv));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::istringstream fieldsIn(line);
    for (std::string f; std::getline(fieldsIn, f, ',');) fields.push_back(f);
    if (!fields.empty()) rows[fields[0]] = fields;
  }
  return rows;
}

TEST(BatchPhotos, MixedPhoneFolderGivesUprightResultsAndOneClearLinePerBadFile) {
  TempDir t;
  const ::venule::test::TempDir work;
  WriteFile(t / "in/a.jpg", FixtureJpeg(30, 20, test::FixtureKind::kColor, 1));
  WriteFile(t / "in/phone.JPG",
            ::venule::test::WithApp1(FixtureJpeg(30, 20), ::venule::test::ExifOrientation(6)));
  fs::copy_file(::venule::test::HeifEnc(::venule::test::AsymmetricPicture(), work, "a.heic"),
                t / "in/IMG_0001.HEIC");
  ::venule::test::HeifRecipe turned;
  turned.pictures = {::venule::test::AsymmetricPicture()};
  turned.orientation = 8;
  WriteFile(t / "in/IMG_0002.heif", ::venule::test::EncodeHeif(turned));
  turned.orientation = 6;
  turned.exifOrientation = 6;  // never applied on top of the file's own turn
  WriteFile(t / "in/sub/IMG_0003.heic", ::venule::test::EncodeHeif(turned));
  ::venule::test::WritePng(::venule::test::AsymmetricPicture(), (t / "in/renamed.jpg").string());
  WriteFile(t / "in/notes.heic", {'s', 'h', 'o', 'p', 'p', 'i', 'n', 'g', '\n'});
  WriteFile(t / "in/twelve.jpg", TwelveBit());
  WriteFile(t / "in/empty.jpeg", {});
  WriteFile(t / "in/cut.jpg", CutInScan(FixtureJpeg(64, 64, test::FixtureKind::kColor, 7), 0.5));
  Bytes heif = ReadFile(t / "in/IMG_0001.HEIC");
  heif.resize(heif.size() * 2 / 3);
  WriteFile(t / "in/broken.heic", heif);
  WriteFile(t / "in/skip.png", {1, 2, 3});  // not a photo extension: not walked

  const auto r = RunBatch({"--jobs", "2", "--report", "report.csv", "in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1) << r.err;
  for (const char* line : {
           "venule-batch: in/renamed.jpg: not a JPEG or HEIF file: it is a PNG image\n",
           "venule-batch: in/notes.heic: not a JPEG or HEIF file: it is text\n",
           "venule-batch: in/twelve.jpg: a 12-bit JPEG; only 8-bit JPEG files can be read\n",
           "venule-batch: in/empty.jpeg: the file is empty\n",
           "venule-batch: in/cut.jpg: damaged (libjpeg: Premature end of JPEG file); only 64 x ",
           "venule-batch: in/broken.heic: cannot decode the HEIF file (libheif: ",
           "venule-batch: 6 written (1 damaged), 0 skipped, 5 failed in ",
       }) {
    EXPECT_THAT(r.err, HasSubstr(line));
  }
  // One line per message, none ending in a blank.
  EXPECT_THAT(r.err, Not(HasSubstr(" \n")));

  // Results only for what was read, named for their format, upright, and carrying no Exif
  // segment (so no Orientation tag at all).
  const auto tree = Tree(t / "out");
  const std::map<std::string, std::pair<int, int>> expected = {
      {"a.jpg", {30, 20}},        {"phone.JPG", {20, 30}},        {"IMG_0001.jpg", {48, 32}},
      {"IMG_0002.jpg", {32, 48}}, {"sub/IMG_0003.jpg", {32, 48}}, {"cut.jpg", {64, 64}},
  };
  ASSERT_EQ(tree.size(), expected.size());
  for (const auto& [name, size] : expected) {
    ASSERT_TRUE(tree.count(name)) << name;
    const TBitmap result = LoadJpegFile((t / "out" / name).string());
    EXPECT_EQ(result.Width(), size.first) << name;
    EXPECT_EQ(result.Height(), size.second) << name;
    EXPECT_EQ(::venule::test::FindMarker(tree.at(name), 0xE1), ::venule::test::kNotFound) << name;
  }
  // Each result is the file the window saves after loading the same photo.
  EXPECT_EQ(tree.at("IMG_0002.jpg"), WindowResult(t / "in/IMG_0002.heif"));
  EXPECT_EQ(tree.at("phone.JPG"), WindowResult(t / "in/phone.JPG"));
  EXPECT_EQ(tree.at("cut.jpg"), WindowResult(t / "in/cut.jpg"));

  // The report says the same, word for word.
  const auto rows = ReportRows(t / "report.csv");
  ASSERT_TRUE(rows.count("in/cut.jpg"));
  EXPECT_EQ(rows.at("in/cut.jpg")[2], "written");
  EXPECT_THAT(r.err, HasSubstr("venule-batch: in/cut.jpg: " + rows.at("in/cut.jpg")[3] + "\n"));
  ASSERT_TRUE(rows.count("in/twelve.jpg"));
  EXPECT_EQ(rows.at("in/twelve.jpg")[2], "failed");
  EXPECT_EQ(rows.at("in/twelve.jpg")[3], "a 12-bit JPEG; only 8-bit JPEG files can be read");
  ASSERT_TRUE(rows.count("in/IMG_0001.HEIC"));
  EXPECT_EQ(rows.at("in/IMG_0001.HEIC")[1], "out/IMG_0001.jpg");
}

// A ramp whose colour spread never falls below about 60: with the rows after a cut left
// flat grey (spread 0) and counted, --auto would take 0 for the lower cut-off.
Bytes SpreadRamp(int width, int height) {
  ::venule::test::EncodeRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.quality = 95;
  recipe.sample = [width](int x, int y, int c) {
    const int spread = 60 + 120 * x / width + (y % 7);
    return static_cast<std::uint8_t>(c == 0 ? 128 + spread / 2 : c == 1 ? 128 : 128 - spread / 2);
  };
  return ::venule::test::Encode(recipe);
}

TEST(BatchPhotos, DamagedPhotoIsWrittenWithAWarningStatusAndAutoUsesTheRowsDecodedWhole) {
  TempDir t;
  const Bytes whole = SpreadRamp(96, 96);
  WriteFile(t / "whole/p.jpg", whole);
  WriteFile(t / "cut/p.jpg", CutInScan(whole, 0.35));
  const auto a = RunBatch({"--auto", "--report", "whole.csv", "whole", "-o", "a"}, t.path());
  ASSERT_EQ(a.status, 0) << a.err;
  const auto b = RunBatch({"--auto", "--report", "cut.csv", "cut", "-o", "b"}, t.path());
  EXPECT_EQ(b.status, 3) << b.err;
  EXPECT_THAT(b.err, HasSubstr("venule-batch: 1 written (1 damaged), 0 skipped, 0 failed in "));
  EXPECT_THAT(b.err, HasSubstr("; --auto used only the pixels decoded whole\n"));
  EXPECT_TRUE(fs::exists(t / "b/p.jpg"));
  const auto wholeRow = ReportRows(t / "whole.csv").at("whole/p.jpg");
  const auto cutRow = ReportRows(t / "cut.csv").at("cut/p.jpg");
  const int wholeA = std::stoi(wholeRow[6]), wholeC = std::stoi(wholeRow[7]);
  const int cutA = std::stoi(cutRow[6]), cutC = std::stoi(cutRow[7]);
  // The rows decoded whole hold the same spreads as the whole picture.
  EXPECT_GT(cutC, 40);
  EXPECT_NEAR(cutC, wholeC, 8);
  EXPECT_NEAR(cutA, wholeA, wholeA / 5);
}

// The hostile fixtures through the batch: a result exactly for those that load, a line for
// each of the others, and the run ends normally.
TEST(BatchPhotos, HostileFixturesGiveAResultOrALineAndNothingElse) {
  TempDir t;
  const fs::path fixtures = fs::path(VENULE_SOURCE_DIR) / "tests/reliability/fixtures";
  std::map<std::string, bool> loads;  // result name -> whether its input loads
  fs::create_directories(t / "in");
  std::istringstream expected(::venule::test::ReadText(fixtures / "expected.txt"));
  for (std::string line; std::getline(expected, line);) {
    const auto tab = line.find('\t');
    if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
    const fs::path name = line.substr(0, tab);
    if (name.extension() != ".heic" && name.stem().string().find("exif") == std::string::npos)
      continue;
    // Refused under the fixture test's 256 MiB limit; the batch has the machine's.
    if (line.substr(tab + 1) == "メモリが足りません") continue;
    fs::copy_file(fixtures / name, t / "in" / name.filename(), fs::copy_options::none);
    loads[OutputName(name, OutputFormat::kJpeg).string()] =
        line.substr(tab + 1).rfind("loaded", 0) == 0;
  }
  ASSERT_GT(loads.size(), 10u);
  const auto r = RunBatch({"--jobs", "2", "in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 1) << r.err;
  const auto tree = Tree(t / "out");
  for (const auto& [name, loaded] : loads) EXPECT_EQ(tree.count(name), loaded ? 1u : 0u) << name;
  std::size_t lines = 0;
  for (const char c : r.err) lines += c == '\n';
  // One per failure, one for the damaged HEVC data, the summary.
  EXPECT_EQ(lines, loads.size() - tree.size() + 2) << r.err;
}

// libde265 says the coded slice is garbage, which libheif 1.15 keeps to itself: the picture
// it made is written as the window shows it, with libde265's words and no word on which
// pixels came out right, and the run ends as for a damaged JPEG.
TEST(BatchPhotos, DamagedHevcDataIsWrittenWithAWarningStatus) {
  TempDir t;
  const fs::path fixtures = fs::path(VENULE_SOURCE_DIR) / "tests/reliability/fixtures";
  fs::create_directories(t / "in");
  for (const char* name : {"heif-corrupt-hevc.heic", "heif-plain-64x64.heic"})
    fs::copy_file(fixtures / name, t / "in" / name);
  const auto r = RunBatch({"in", "-o", "out"}, t.path());
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string head = "venule-batch: in/heif-corrupt-hevc.heic: damaged (libheif: libde265: ";
  const std::size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_THAT(line, EndsWith("); written as the window shows it"));
  EXPECT_THAT(line, Not(HasSubstr("decoded")));
  EXPECT_THAT(r.err, Not(HasSubstr("heif-plain-64x64")));
  EXPECT_THAT(r.err, HasSubstr("venule-batch: 2 written (1 damaged), 0 skipped, 0 failed in "));
  EXPECT_EQ(Tree(t / "out").size(), 2u);
}

}  // namespace
}  // namespace venule::batch

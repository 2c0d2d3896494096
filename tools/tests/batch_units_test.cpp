// In-process tests of venule-batch's command line, planning and progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "assertions.h"
#include "budget.h"
#include "failures.h"
#include "jpeg_fixtures.h"
#include "options.h"
#include "output_file.h"
#include "plan.h"
#include "run.h"
#include "support.h"
#include "venule/errors.h"
#include "venule/photo_file.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;

// Builds a real argc/argv pair so ParseCommandLine sees what main would: "venule-batch" goes in as
// argv[0], and every pointer aims into a string in args, which outlives the call.
ParsedCommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "venule-batch");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // A null entry after the last argument, as argv[argc] is in a real main; argc counts the program
  // name but not this entry.
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data());
}

// Compares field by field, so a failure names the parameter that differs instead of printing two
// opaque structs.
void ExpectParams(const DetectionParams& got, const DetectionParams& want) {
  EXPECT_EQ(got.rc, want.rc);
  EXPECT_EQ(got.gc, want.gc);
  EXPECT_EQ(got.bc, want.bc);
  EXPECT_EQ(got.cutoff, want.cutoff);
  EXPECT_EQ(got.a, want.a);
  EXPECT_EQ(got.c, want.c);
  EXPECT_EQ(got.coloring, want.coloring);
}

// With only an input and -o given, every other setting must come out as expected here, including
// jobs 0 and no overwrite.
TEST(BatchCommandLine, DefaultsAreTheWindowsFieldDefaults) {
  const ParsedCommandLine c = Parse({"in.jpg", "-o", "out"});
  ASSERT_EQ(c.action, ParsedCommandLine::kRun) << c.message;
  ExpectParams(c.params,
               {.rc = 255, .gc = 0, .bc = 0, .cutoff = 80, .a = 1000, .c = 0, .coloring = false});
  EXPECT_EQ(c.options.format, OutputFormat::kJpeg);
  EXPECT_EQ(c.options.jobs, 0);
  EXPECT_FALSE(c.options.overwrite);
  EXPECT_EQ(c.options.outdir, "out");
  EXPECT_EQ(c.options.inputs, std::vector<std::string>{"in.jpg"});
}

TEST(BatchCommandLine, EveryOptionReachesItsParameter) {
  // Options before, between and after the inputs; values with a leading "-", blanks and
  // the window's hexadecimal forms; both "--opt value" and "--opt=value".
  const ParsedCommandLine c = Parse({"--r",
                                     "-1",
                                     "a.jpg",
                                     "--g=$10",
                                     "--b",
                                     "  7",
                                     "dir",
                                     "--cutoff",
                                     "x20",
                                     "--amplification=-500",
                                     "--lower-cutoff",
                                     "0x0A",
                                     "--coloring",
                                     "--format",
                                     "png",
                                     "-j",
                                     "3",
                                     "--overwrite",
                                     "-o",
                                     "results",
                                     "--",
                                     "--odd.jpg"});
  // Traced values: "-1" is taken as the value of --r, not as an option; "$10" reads as hexadecimal
  // 16; "  7" gives 7 despite the blanks; "x20" gives 32; "0x0A" gives 10; after "--", "--odd.jpg"
  // is an input, and inputs keep their command-line order.
  ASSERT_EQ(c.action, ParsedCommandLine::kRun) << c.message;
  ExpectParams(c.params,
               {.rc = -1, .gc = 16, .bc = 7, .cutoff = 32, .a = -500, .c = 10, .coloring = true});
  EXPECT_EQ(c.options.format, OutputFormat::kPng);
  EXPECT_EQ(c.options.jobs, 3);
  EXPECT_TRUE(c.options.overwrite);
  EXPECT_EQ(c.options.outdir, "results");
  EXPECT_EQ(c.options.inputs, (std::vector<std::string>{"a.jpg", "dir", "--odd.jpg"}));
}

// One rejected command line with the complete message expected, usage hint included.
struct BadCase {
  std::vector<std::string> args;
  std::string message;
};

TEST(BatchCommandLine, BadUsageGivesExactMessage) {
  const std::string hint = "\nTry 'venule-batch --help' for more information.";
  const std::vector<BadCase> cases = {
      // The option, then the batch's own words for its text (the window's are Japanese).
      {{"--r", "12a"}, "venule-batch: --r: '12a' is not a whole number" + hint},
      {{"--g", ""}, "venule-batch: --g: '' is not a whole number" + hint},
      {{"--b=12 "}, "venule-batch: --b: '12 ' is not a whole number" + hint},
      {{"--lower-cutoff", "1.5"},
       "venule-batch: --lower-cutoff: '1.5' is not a whole number" + hint},
      {{"--amplification", "12a"},
       "venule-batch: --amplification: '12a' is not a whole number" + hint},
      {{"--cutoff", "１２"}, "venule-batch: --cutoff: '１２' is not a whole number" + hint},
      {{"--r", "0x"}, "venule-batch: --r: '0x' is not a whole number" + hint},
      {{"--r", "- 5"}, "venule-batch: --r: '- 5' is not a whole number" + hint},
      // A numeral too large for 32 bits is told apart.
      {{"--amplification", "2147483648"},
       "venule-batch: --amplification: '2147483648' is out of range (-2147483648 to 2147483647, "
       "or at most $FFFFFFFF)" +
           hint},
      {{"--cutoff", " -2147483649"},
       "venule-batch: --cutoff: ' -2147483649' is out of range (-2147483648 to 2147483647, or at "
       "most $FFFFFFFF)" +
           hint},
      {{"--r", "$100000000"},
       "venule-batch: --r: '$100000000' is out of range (-2147483648 to 2147483647, or at most "
       "$FFFFFFFF)" +
           hint},
      // The window reads R, G, B, cut-off, amplification, lower cut-off; the first bad wins.
      {{"--lower-cutoff", "L", "--r", "R"}, "venule-batch: --r: 'R' is not a whole number" + hint},
      {{"--lower-cutoff", "L", "--amplification", "A", "--cutoff", "C"},
       "venule-batch: --cutoff: 'C' is not a whole number" + hint},
      {{"--lower-cutoff", "L", "--amplification", "A"},
       "venule-batch: --amplification: 'A' is not a whole number" + hint},
      // A text that would break the line is escaped.
      {{"--cutoff", "1\n2"}, "venule-batch: --cutoff: '1'$'\\n''2' is not a whole number" + hint},
      {{"--format", "tiff"}, "venule-batch: --format: must be jpeg or png, not 'tiff'" + hint},
      {{"--format", ""}, "venule-batch: --format: must be jpeg or png, not ''" + hint},
      {{"--jobs", "0"},
       "venule-batch: --jobs: must be a whole number of at least 1, not '0'" + hint},
      {{"-j", "2x"}, "venule-batch: --jobs: must be a whole number of at least 1, not '2x'" + hint},
      {{"-j", "2 "}, "venule-batch: --jobs: must be a whole number of at least 1, not '2 '" + hint},
      {{"--colour"}, "venule-batch: --colour: unrecognised option" + hint},
      {{"--c", "1"}, "venule-batch: --c: unrecognised option" + hint},  // ambiguous
      {{"-x"}, "venule-batch: -x: unrecognised option" + hint},
  };
  // Each case gets "in.jpg -o out" appended, so the option under test is the only thing that can
  // be wrong.
  for (const BadCase& bad : cases) {
    std::vector<std::string> args = bad.args;
    args.insert(args.end(), {"in.jpg", "-o", "out"});
    const ParsedCommandLine c = Parse(args);
    // Streaming the first argument names the failing case, since several cases share an option.
    EXPECT_EQ(c.action, ParsedCommandLine::kUsageError) << bad.args[0];
    EXPECT_EQ(c.message, bad.message) << bad.args[0];
  }
}

// These cases are parsed exactly as written, because each one lacks, or misuses, the inputs or the
// output folder.
TEST(BatchCommandLine, MissingPiecesAreUsageErrors) {
  const std::string hint = "\nTry 'venule-batch --help' for more information.";
  const std::vector<BadCase> cases = {
      {{"in.jpg"}, "venule-batch: no output folder given (-o OUTDIR)" + hint},
      {{"-o", "out"}, "venule-batch: no input given" + hint},
      {{"in.jpg", "-o"}, "venule-batch: -o: needs a value" + hint},
      {{"in.jpg", "-o", "out", "--r"}, "venule-batch: --r: needs a value" + hint},
      {{"--files0-from=list", "in.jpg", "-o", "out"},
       "venule-batch: in.jpg: inputs cannot be given both as arguments and with --files0-from" +
           hint},
      {{"--files0-from=", "-o", "out"}, "venule-batch: --files0-from: needs a file name" + hint},
      {{"--report=", "in.jpg", "-o", "out"}, "venule-batch: --report: needs a file name" + hint},
  };
  // Every case must be a usage error with the exact text, hint included.
  for (const BadCase& bad : cases) {
    const ParsedCommandLine c = Parse(bad.args);
    EXPECT_EQ(c.action, ParsedCommandLine::kUsageError);
    EXPECT_EQ(c.message, bad.message);
  }
}

TEST(BatchCommandLine, HelpAndVersion) {
  EXPECT_EQ(Parse({"--help"}).action, ParsedCommandLine::kHelp);
  // -h wins even though the invalid value of --r comes after it, so help is shown instead of an
  // error.
  EXPECT_EQ(Parse({"-h", "--r", "bad"}).action, ParsedCommandLine::kHelp);
  EXPECT_EQ(Parse({"--version"}).action, ParsedCommandLine::kVersion);
  // The version line is compared exactly, trailing newline included.
  EXPECT_EQ(VersionText(), "venule-batch 1.0.0.0\n");
  const std::string help = HelpText();
  // Help must mention each option, so an option added to the parser without help text fails here.
  for (const char* option : {"--r", "--g", "--b", "--cutoff", "--amplification", "--lower-cutoff",
                             "--coloring", "--format", "--jobs", "--overwrite", "--output",
                             "--help", "--version", "--auto", "--files0-from", "--report"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// Traced rules: a JPEG result keeps the input's name and extension case; a PNG result replaces
// only the last extension, or appends one when there is none; a HEIF input gets ".jpg" for a JPEG
// result. "notes.heic.txt" is unchanged because only its last extension counts.
TEST(BatchPlan, OutputNames) {
  struct Case {
    const char* rel;
    OutputFormat format;
    const char* out;
  };
  const Case cases[] = {
      {"a.jpg", OutputFormat::kJpeg, "a.jpg"},
      {"sub/B.JPEG", OutputFormat::kJpeg, "sub/B.JPEG"},
      {"a.jpg", OutputFormat::kPng, "a.png"},
      {"sub/B.JPEG", OutputFormat::kPng, "sub/B.png"},
      {"c.JpG", OutputFormat::kPng, "c.png"},
      {"photo", OutputFormat::kPng, "photo.png"},
      {"x.tar.jpg", OutputFormat::kPng, "x.tar.png"},
      // Phones' HEIF photos: the result is named for its own format.
      {"IMG_1234.heic", OutputFormat::kJpeg, "IMG_1234.jpg"},
      {"sub/IMG_1235.HEIF", OutputFormat::kJpeg, "sub/IMG_1235.jpg"},
      {"IMG_1236.HeIc", OutputFormat::kPng, "IMG_1236.png"},
      {"notes.heic.txt", OutputFormat::kJpeg, "notes.heic.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputName(c.rel, c.format), fs::path(c.out)) << c.rel;
  // Only the last path component's extension counts, in any letter case; a bare "jpg" with no dot
  // has no extension.
  EXPECT_TRUE(HasJpegExtension("A.JPEG"));
  EXPECT_TRUE(HasJpegExtension("dir.png/a.jPg"));
  EXPECT_FALSE(HasJpegExtension("a.jpe"));
  EXPECT_FALSE(HasJpegExtension("a.jpg.bak"));
  EXPECT_FALSE(HasJpegExtension("jpg"));
  EXPECT_TRUE(HasHeifExtension("IMG_1.HEIC"));
  EXPECT_TRUE(HasHeifExtension("a.heif"));
  EXPECT_FALSE(HasHeifExtension("a.hei"));
  EXPECT_FALSE(HasHeifExtension("heic"));
}

// Turns each job into an input and output path relative to the temporary folder, so expectations
// don't depend on where that folder was made.
std::vector<std::pair<std::string, std::string>> Pairs(const Plan& plan, const fs::path& base) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Job& j : plan.jobs) {
    out.emplace_back(j.input.lexically_relative(base).string(),
                     j.output.lexically_relative(base).string());
  }
  return out;
}

// Expected walk: the single file first, in argument order; then the folder's JPEG files in name
// order, hidden folder included; notes.txt, m.png and the empty folder give nothing; the link to z
// adds no second copy of y.Jpg.
TEST(BatchPlan, WalksFoldersInOrderAndKeepsRelativeNames) {
  test::TempDir t;
  for (const char* f : {"in/b.jpg", "in/a.JPEG", "in/z/y.Jpg", "in/z/notes.txt", "in/m.png",
                        "in/.hidden/h.jpg", "single.jpg"}) {
    test::WriteFile(t / f, {1});
  }
  fs::create_directories(t / "in/empty");
  fs::create_directory_symlink(t / "in/z", t / "in/link-to-z");  // not followed
  const fs::path base = t.path();
  // With or without a trailing slash, the root gives the same relative names under out.
  for (const std::string root : {"in", "in/"}) {
    const Plan plan = MakePlan({(t / "single.jpg").string(), (t / root).string()}, t / "out",
                               OutputFormat::kJpeg);
    EXPECT_TRUE(plan.failures.empty());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"single.jpg", "out/single.jpg"}, {"in/.hidden/h.jpg", "out/.hidden/h.jpg"},
        {"in/a.JPEG", "out/a.JPEG"},      {"in/b.jpg", "out/b.jpg"},
        {"in/z/y.Jpg", "out/z/y.Jpg"},
    };
    EXPECT_EQ(Pairs(plan, base), expected) << root;
  }
}

// With results into in/res, old.jpg there is not planned, because the output folder is not walked;
// only a.jpg is.
TEST(BatchPlan, NeverPlansAResultOnAnInputAndNeverWalksTheOutputFolder) {
  test::TempDir t;
  test::WriteFile(t / "in/a.jpg", {1});
  test::WriteFile(t / "in/res/old.jpg", {1});  // a result of an earlier run
  // Results into the input folder itself: the JPEG result of a.jpg would be a.jpg.
  const Plan same = MakePlan({(t / "in").string()}, t / "in/res", OutputFormat::kJpeg);
  EXPECT_EQ(Pairs(same, t.path()),
            (std::vector<std::pair<std::string, std::string>>{{"in/a.jpg", "in/res/a.jpg"}}));
  // With results into in itself, both a.jpg and res/old.jpg would be written over themselves,
  // giving two failures and no jobs.
  const Plan onInput = MakePlan({(t / "in").string()}, t / "in", OutputFormat::kJpeg);
  EXPECT_TRUE(onInput.jobs.empty());
  ASSERT_EQ(onInput.failures.size(), 2u);
  EXPECT_NE(onInput.failures[0].message.find("is an input file"), std::string::npos);
  // Through a symbolic link to the input folder.
  fs::create_directory_symlink(t / "in", t / "alias");
  // alias resolves to in, so alias/a.jpg is the input file itself and is refused, with one
  // failure.
  const Plan viaLink = MakePlan({(t / "in/a.jpg").string()}, t / "alias", OutputFormat::kJpeg);
  EXPECT_TRUE(viaLink.jobs.empty());
  EXPECT_EQ(viaLink.failures.size(), 1u);
  // PNG results sit beside their inputs without touching them.
  const Plan png = MakePlan({(t / "in/a.jpg").string()}, t / "in", OutputFormat::kPng);
  EXPECT_EQ(png.jobs.size(), 1u);
}

TEST(BatchPlan, SameResultTwiceIsRefusedAndSameInputTwiceIsOneJob) {
  test::TempDir t;
  test::WriteFile(t / "x/p.jpg", {1});
  test::WriteFile(t / "y/p.jpg", {1});
  test::WriteFile(t / "x/q.jpg", {1});
  test::WriteFile(t / "x/q.JPEG", {1});
  // x/p.jpg and x/../x/p.jpg name one file, which makes one job with no failure; y/p.jpg would
  // also yield out/p.jpg, so it is the one refused.
  const Plan plan =
      MakePlan({(t / "x/p.jpg").string(), (t / "x/../x/p.jpg").string(), (t / "y/p.jpg").string()},
               t / "out", OutputFormat::kJpeg);
  EXPECT_EQ(plan.jobs.size(), 1u);
  ASSERT_EQ(plan.failures.size(), 1u);
  EXPECT_EQ(plan.failures[0].subject, (t / "y/p.jpg").string());
  EXPECT_NE(plan.failures[0].message.find("already the result of"), std::string::npos);

  // q.JPEG and q.jpg both become q.png; the first in order wins.
  const Plan png = MakePlan({(t / "x").string()}, t / "out", OutputFormat::kPng);
  EXPECT_EQ(png.jobs.size(), 2u);
  ASSERT_EQ(png.failures.size(), 1u);
  EXPECT_EQ(png.failures[0].subject, (t / "x/q.jpg").string());
}

// A FIFO and a character device are refused even when named explicitly, one failure each, in
// argument order.
TEST(BatchPlan, OnlyRegularFilesAreRead) {
  test::TempDir t;
  ASSERT_EQ(mkfifo((t / "pipe.jpg").c_str(), 0600), 0);
  const Plan plan =
      MakePlan({(t / "pipe.jpg").string(), "/dev/null"}, t / "out", OutputFormat::kJpeg);
  EXPECT_TRUE(plan.jobs.empty());
  ASSERT_EQ(plan.failures.size(), 2u);
  EXPECT_EQ(plan.failures[0].subject, (t / "pipe.jpg").string());
  EXPECT_EQ(plan.failures[1].message, "not processed: not a regular file");
  // Inside a folder, such entries are not even candidates.
  const Plan walked = MakePlan({t.path().string()}, t / "out", OutputFormat::kJpeg);
  EXPECT_TRUE(walked.jobs.empty());
  EXPECT_TRUE(walked.failures.empty());
}

// The input doesn't exist, yet it is still planned with its PNG name, so the failure is reported
// when the photo is loaded.
TEST(BatchPlan, MissingInputStaysAJobSoTheLoadReportsIt) {
  test::TempDir t;
  const Plan plan = MakePlan({(t / "gone.jpg").string()}, t / "out", OutputFormat::kPng);
  ASSERT_EQ(plan.jobs.size(), 1u);
  EXPECT_EQ(plan.jobs[0].output, t / "out/gone.png");
}

// Arguments traced: 4 of 16 files in 8.0 s is 0.50 files/s; the 12 left at that rate take 24 s
// ("0:24"); the 40-column bar shows 4/16 × 40 = 10 marks. With none done the rate is 0 and time
// left shows "--:--".
TEST(BatchProgress, LineShowsCountsRateAndTimeLeft) {
  EXPECT_EQ(ProgressLine(0, 16, 0.0, 100),
            "[........................................] 0/16 files  0.00 files/s  --:-- left");
  EXPECT_EQ(ProgressLine(4, 16, 8.0, 100),
            "[##########..............................] 4/16 files  0.50 files/s  0:24 left");
  EXPECT_EQ(ProgressLine(16, 16, 4.0, 100),
            "[########################################] 16/16 files  4.00 files/s  0:00 left");
  // 7199 files left at 1 file/s is 7199 s, shown as 1:59:59; substr(42) skips the 40-column bar
  // and its two brackets.
  EXPECT_EQ(ProgressLine(1, 7200, 1.0, 100).substr(42),
            " 1/7200 files  1.00 files/s  1:59:59 left");
  // A narrow terminal keeps the numbers and drops the bar.
  EXPECT_EQ(ProgressLine(4, 16, 8.0, 30), "4/16 files  0.50 files/s  0:24 left");
  EXPECT_LE(ProgressLine(4, 16, 8.0, 60).size(), 60u);
}

// Sorted so a comparison doesn't depend on the order the directory lists its entries in.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Until it is known to wait, nothing a test checks about a request can be told apart from a
// request not yet made. False when fewer than n wait after some seconds.
bool UntilWaiting(MemoryBudget& budget, std::size_t n) {
  // A 10-second deadline turns a request that never waits into a test failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.Waiting() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// A job waits while the others hold the budget, and later ones wait behind it even where
// they would fit, so a large photo is never passed over; shares come back however a job
// ends (moved, destroyed).
TEST(BatchBudget, SharesAreHandedOutInTurn) {
  // The budget holds 100; the first share takes 60, leaving 40.
  MemoryBudget budget(100);
  MemoryBudget::Share first = budget.Take(60);
  EXPECT_EQ(first.Bytes(), 60u);
  std::mutex mutex;
  std::vector<char> order;
  auto job = [&](char name, std::size_t bytes) {
    // name and bytes are copied because job returns before its thread runs; budget, mutex and
    // order are taken by reference and outlive both threads, which are joined below.
    return std::jthread([&, name, bytes] {
      const MemoryBudget::Share share = budget.Take(bytes);
      const std::lock_guard<std::mutex> lock(mutex);
      order.push_back(name);
    });
  };
  // 60 does not fit in the remaining 40, so L waits.
  std::jthread large = job('L', 60);
  EXPECT_TRUE(UntilWaiting(budget, 1));
  std::jthread small = job('s', 10);  // fits beside the first, but asked after the large one
  // Both are waiting, so neither may have recorded itself yet.
  EXPECT_TRUE(UntilWaiting(budget, 2));
  {
    const std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  // The moved-from share must report 0 bytes, leaving the 60 held by moved alone.
  MemoryBudget::Share moved = std::move(first);
  EXPECT_EQ(first.Bytes(), 0u);
  // Only once the 60 come back can L take them; s, at 10, then fits beside L in the 100.
  moved = MemoryBudget::Share();  // gives the 60 back
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<char>{'L', 's'}));
  // A request for the full budget would block if any share had not been returned.
  EXPECT_EQ(budget.Take(100).Bytes(), 100u);  // everything came back
}

// A photo larger than the whole budget waits for the others and then gets all of it: the run
// never waits for ever.
TEST(BatchBudget, ARequestBeyondTheBudgetRunsAlone) {
  MemoryBudget budget(100);
  // optional, so the share can be released early with reset.
  std::optional<MemoryBudget::Share> other = budget.Take(1);
  std::size_t got = 0;
  // got is written by the thread and read only after join, which orders the two.
  std::jthread huge([&] { got = budget.Take(1000).Bytes(); });
  EXPECT_TRUE(UntilWaiting(budget, 1));
  other.reset();
  huge.join();
  // The 1000-byte request waits until the other share returns, then gets exactly the 100 the
  // budget has.
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

// 4000 pixels × 3 bytes = 12000 bytes per row, already a multiple of four; 5 pixels × 3 = 15,
// padded to 16, times 2 rows = 32.
TEST(BatchBudget, PictureBytesAreThoseOfItsBitmapAtThreeBytesAPixel) {
  EXPECT_EQ(PictureBytes(4000, 3000), std::size_t{12000} * 3000);
  EXPECT_EQ(PictureBytes(5, 2), std::size_t{16} * 2);  // rows padded to four bytes
  EXPECT_EQ(PictureBytes(0, 0), 0u);
}

TEST(BatchOutputFile, AppearsWholeOnlyAtFinishAndKeepsAnExistingFile) {
  test::TempDir t;
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
  {
    // The finished file's permission bits are checked against this mode below.
    SetCreationMode(0640);
    // The deep/er folders don't exist yet; the output file creates them.
    OutputFile out(t / "deep/er/r.jpg");
    out.Write(bytes.data(), bytes.size());
    // Only the hidden temporary file exists until Finish.
    const auto during = Names(t / "deep/er");
    ASSERT_EQ(during.size(), 1u);
    // rfind with position 0 tests that the name starts with the hidden temporary prefix.
    EXPECT_EQ(during[0].rfind(".r.jpg.venule-", 0), 0u) << during[0];
    // Finish(false) leaves the file in place under its real name; the temporary name is gone
    // afterwards.
    EXPECT_EQ(out.Finish(false), OutputFile::Commit::kWritten);
  }
  EXPECT_EQ(Names(t / "deep/er"), std::vector<std::string>{"r.jpg"});
  EXPECT_EQ(test::ReadFile(t / "deep/er/r.jpg"), bytes);
  struct stat st {};
  ASSERT_EQ(stat((t / "deep/er/r.jpg").c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits, so the file-type bits don't affect the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const std::vector<std::uint8_t> other = {9};
  {
    OutputFile out(t / "deep/er/r.jpg");
    out.Write(other.data(), other.size());
    // Without overwrite, an existing result is kept: kExists, the old bytes stay, and no temporary
    // file is left.
    EXPECT_EQ(out.Finish(false), OutputFile::Commit::kExists);
  }
  EXPECT_EQ(test::ReadFile(t / "deep/er/r.jpg"), bytes);
  {
    OutputFile out(t / "deep/er/r.jpg");
    out.Write(other.data(), other.size());
    // With overwrite, the new bytes replace the file and still only r.jpg remains.
    EXPECT_EQ(out.Finish(true), OutputFile::Commit::kWritten);
  }
  EXPECT_EQ(test::ReadFile(t / "deep/er/r.jpg"), other);
  EXPECT_EQ(Names(t / "deep/er"), std::vector<std::string>{"r.jpg"});
}

TEST(BatchOutputFile, AbandonedOrInterruptedLeavesNothing) {
  test::TempDir t;
  {
    OutputFile out(t / "a.png");
    const std::uint8_t b = 7;
    out.Write(&b, 1);
  }  // never finished: a failure between creation and Finish
  // Destroying an unfinished output removes its temporary file, so no partial result is ever left.
  EXPECT_TRUE(Names(t.path()).empty());
  {
    OutputFile out(t / "b.png");
    OutputFile other(t / "c.png");
    ASSERT_EQ(Names(t.path()).size(), 2u);
    // Both live temporary files go at once, while their objects still exist.
    RemoveTemporaryFiles();  // what the signal handler does
    EXPECT_TRUE(Names(t.path()).empty());
  }
}

TEST(BatchOutputFile, FolderThatCannotBeMadeNamesIt) {
  test::TempDir t;
  test::WriteFile(t / "file", {1});
  // The folder as it was composed, not made absolute.
  EXPECT_THROW_MSG(OutputFile out(t / "file/sub/x.jpg"), EFCreateError,
                   "cannot create " + (t / "file/sub").string() + ": Not a directory");
}

// A good 32 x 16 baseline file with one byte of its frame header replaced.
std::vector<std::uint8_t> PatchedFrame(std::size_t at, std::uint8_t value) {
  // The byte at offset `at` from the frame-header marker is replaced in an otherwise valid 32 × 16
  // baseline image.
  std::vector<std::uint8_t> b =
      ::venule::test::MakeJpeg(::venule::test::JpegKind::kBaseline, 32, 16);
  b.at(::venule::test::FindMarker(b, ::venule::test::kSof0) + at) = value;
  return b;
}

// Each libjpeg code with words of its own, met as a user meets it: from a file that fails to
// load, one of the hostile fixtures where there is one, a good file patched otherwise.
TEST(BatchFailureText, EachLibjpegCodeHasItsOwnWords) {
  const fs::path fixtures = fs::path(VENULE_SOURCE_DIR) / "tests/reliability/fixtures";
  ::venule::test::EncodeRecipe twoComponents;
  twoComponents.components = 2;
  twoComponents.input = JCS_UNKNOWN;
  twoComponents.subsample = false;
  std::vector<std::uint8_t> lossless = PatchedFrame(1, 0xC3);
  std::vector<std::uint8_t> twelveBit = PatchedFrame(1, 0xC1);
  // The marker is found again by the new value 0xC1 that PatchedFrame wrote, and its precision
  // field is set to 12.
  twelveBit.at(::venule::test::FindMarker(twelveBit, 0xC1) + ::venule::test::kSofPrecision) = 12;
  std::vector<std::uint8_t> wide =
      ::venule::test::MakeJpeg(::venule::test::JpegKind::kBaseline, 32, 16);
  ::venule::test::PutBigEndian16(
      wide, ::venule::test::FindMarker(wide, ::venule::test::kSof0) + ::venule::test::kSofWidth,
      65501);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {"empty.jpg (42)", ::venule::test::ReadFile(fixtures / "empty.jpg"), "the file is empty"},
      {"png-signature.jpg (53)", ::venule::test::ReadFile(fixtures / "png-signature.jpg"),
       "not a JPEG or HEIF file: it is a PNG image"},
      {"tables-only.jpg (51)", ::venule::test::ReadFile(fixtures / "tables-only.jpg"),
       "the JPEG file ends before its picture data"},
      {"declares-0x16-baseline.jpg (32)",
       ::venule::test::ReadFile(fixtures / "declares-0x16-baseline.jpg"),
       "the JPEG file declares a picture of width or height 0"},
      {"width 65501 (41)", wide,
       "the JPEG file declares a picture wider or higher than 65500 pixels"},
      {"12-bit samples (15)", twelveBit, "a 12-bit JPEG; only 8-bit JPEG files can be read"},
      {"lossless (60)", lossless,
       "a lossless or hierarchical JPEG, which cannot be read (libjpeg: Unsupported JPEG "
       "process: SOF type 0xc3)"},
      {"two components (27)", ::venule::test::Encode(twoComponents),
       "a JPEG whose colour components fit no picture format (only 1, 3 or 4 components can be "
       "read)"},
  };
  ::venule::test::TempDir t;
  // Every case is written to the same photo.jpg, so LoadFailureText always gets the same path and
  // only the cause differs.
  for (const auto& c : cases) {
    const fs::path file = t / "photo.jpg";
    ::venule::test::WriteFile(file, c.bytes);
    // Each case must fail to load; a load that succeeds is recorded as a failure instead of being
    // checked for text.
    try {
      (void)LoadPhotoFile(file.string());
      ADD_FAILURE() << c.what << " loaded";
    } catch (const std::exception& e) {
      // The exception is turned into user-facing words and compared exactly with the text expected
      // for that cause.
      EXPECT_EQ(LoadFailureText(e, file), c.text) << c.what;
    }
  }
}

}  // namespace
}  // namespace venule::batch

#include "options.h"

#include <getopt.h>
#include <sched.h>

#include <charconv>
#include <thread>

#include "venule/errors.h"

#ifndef VENULE_VERSION
#error "VENULE_VERSION must be defined by the build"
#endif

namespace venule::batch {

namespace {

enum LongOnly : int {
  kOptR = 1000,
  kOptG,
  kOptB,
  kOptCutoff,
  kOptAmplification,
  kOptLowerCutoff,
  kOptColoring,
  kOptFormat,
  kOptOverwrite,
  kOptVersion,
};

constexpr const char* kTryHelp = "Try 'venule-batch --help' for more information.";

ParsedCommandLine UsageError(const std::string& text) {
  ParsedCommandLine result;
  result.action = ParsedCommandLine::kUsageError;
  result.message = "venule-batch: " + text;
  return result;
}

// The option getopt just refused: a short one is named by optopt (it may sit inside a
// cluster such as "-hx"), a long one only by its argument.
std::string OffendingOption(char* const argv[]) {
  if (optopt > 0 && optopt < 128) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hc = std::thread::hardware_concurrency();
  return hc > 0 ? static_cast<int>(hc) : 1;
}

ParsedCommandLine ParseCommandLine(int argc, char* const argv[]) {
  static const option kLong[] = {
      {"r", required_argument, nullptr, kOptR},
      {"g", required_argument, nullptr, kOptG},
      {"b", required_argument, nullptr, kOptB},
      {"cutoff", required_argument, nullptr, kOptCutoff},
      {"amplification", required_argument, nullptr, kOptAmplification},
      {"lower-cutoff", required_argument, nullptr, kOptLowerCutoff},
      {"coloring", no_argument, nullptr, kOptColoring},
      {"format", required_argument, nullptr, kOptFormat},
      {"jobs", required_argument, nullptr, 'j'},
      {"output", required_argument, nullptr, 'o'},
      {"overwrite", no_argument, nullptr, kOptOverwrite},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kOptVersion},
      {nullptr, 0, nullptr, 0},
  };

  ParsedCommandLine result;
  BatchOptions& o = result.options;
  std::string format = "jpeg";
  std::string jobs;
  bool help = false;
  bool version = false;

  // getopt keeps its position in globals; 0 restarts it from scratch for every call.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, "-:o:j:h", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case kOptR:
        o.texts.edit1 = optarg;
        break;
      case kOptG:
        o.texts.edit2 = optarg;
        break;
      case kOptB:
        o.texts.edit3 = optarg;
        break;
      case kOptCutoff:
        o.texts.edit6 = optarg;
        break;
      case kOptAmplification:
        o.texts.edit4 = optarg;
        break;
      case kOptLowerCutoff:
        o.texts.edit5 = optarg;
        break;
      case kOptColoring:
        o.coloring = true;
        break;
      case kOptFormat:
        format = optarg;
        break;
      case 'j':
        jobs = optarg;
        break;
      case 'o':
        o.outdir = optarg;
        break;
      case kOptOverwrite:
        o.overwrite = true;
        break;
      case 'h':
        help = true;
        break;
      case kOptVersion:
        version = true;
        break;
      case 1:
        o.inputs.emplace_back(optarg);
        break;
      case ':':
        return UsageError("option '" + OffendingOption(argv) + "' needs a value\n" + kTryHelp);
      default:
        // Both an unknown option and an ambiguous abbreviation of a long one land here.
        return UsageError("unrecognised option '" + OffendingOption(argv) + "'\n" + kTryHelp);
    }
  }
  // The leading "-" of the option string hands inputs over in place (case 1), so options
  // may follow them ("INPUT... -o OUTDIR"); whatever comes after "--" is left here.
  for (int i = optind; i < argc; ++i) o.inputs.emplace_back(argv[i]);

  if (help) {
    result.action = ParsedCommandLine::kHelp;
    return result;
  }
  if (version) {
    result.action = ParsedCommandLine::kVersion;
    return result;
  }

  try {
    result.params = ParseDetectionTexts(o.texts, o.coloring);
  } catch (const EConvertError& e) {
    // The window's message, alone on its line, so scripts can match it as the window shows it.
    ParsedCommandLine bad;
    bad.action = ParsedCommandLine::kUsageError;
    bad.message = e.Message();
    return bad;
  }

  if (format == "jpeg") {
    o.format = OutputFormat::jpeg;
  } else if (format == "png") {
    o.format = OutputFormat::png;
  } else {
    return UsageError("--format must be jpeg or png, not '" + format + "'\n" + kTryHelp);
  }

  if (!jobs.empty()) {
    int n = 0;
    const char* end = jobs.data() + jobs.size();
    const auto [ptr, ec] = std::from_chars(jobs.data(), end, n);
    if (ec != std::errc() || ptr != end || n < 1) {
      return UsageError("--jobs must be a whole number of at least 1, not '" + jobs + "'\n" +
                        kTryHelp);
    }
    o.jobs = n;
  }

  if (o.outdir.empty())
    return UsageError("no output folder given (-o OUTDIR)\n" + std::string(kTryHelp));
  if (o.inputs.empty()) return UsageError("no input given\n" + std::string(kTryHelp));
  return result;
}

std::string HelpText() {
  return R"(Usage: venule-batch [OPTION]... INPUT... -o OUTDIR

Runs the vein detection of the Venule window on every JPEG file given, and on every
*.jpg / *.jpeg file (any letter case) found in the folders given, walking them
recursively. Each result goes to OUTDIR under the input's relative name: a file given
directly keeps its file name, a file found in a folder keeps its path below that folder.

  -o, --output OUTDIR     folder for the results (created when missing)
      --r VALUE           red of the colouring colour (default 255)
      --g VALUE           green of the colouring colour (default 0)
      --b VALUE           blue of the colouring colour (default 0)
      --cutoff VALUE      colouring cut-off (default 80)
      --amplification VALUE
                          amplification in thousandths (default 1000)
      --lower-cutoff VALUE
                          lower cut-off (default 0)
      --coloring          colour the pixels at or below the cut-off
      --format jpeg|png   jpeg (default): the window's encoder, quality 100, same name;
                          png: lossless, the name with its extension replaced by .png
  -j, --jobs N            files processed at the same time (default: available cores)
      --overwrite         replace existing results (otherwise they are skipped)
  -h, --help              show this help and exit
      --version           show the version and exit

VALUE is an integer as the window's fields take it: decimal, or hexadecimal after
"$", "x" or "0x", optionally signed, with leading blanks allowed.

An input file is never written. A result is written whole or not at all.

Exit status: 0 when every file succeeded (skipped ones included), 1 when any file
failed, 2 for bad usage (nothing is read or written then).
)";
}

std::string VersionText() { return std::string("venule-batch ") + VENULE_VERSION + "\n"; }

}  // namespace venule::batch

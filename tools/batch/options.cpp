#include "options.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "names.h"
#include "venule/errors.h"
#include "venule/strtoint.h"

#ifndef VENULE_VERSION
#error "VENULE_VERSION must be defined by the build"
#endif

namespace venule::batch {

namespace {

constexpr const char* kTryHelp = "Try 'venule-batch --help' for more information.";

// Everything the command line says, before any text is converted.
struct Typed {
  BatchOptions options;
  std::string format = "jpeg";
  std::string method = "spread";
  std::string jobs;
  std::string shard;
  bool filesFromGiven = false;
  bool reportGiven = false;
  bool help = false;
  bool version = false;
};

struct OptionRow {
  const char* name;
  char shortName;  // 0: long form only
  bool takesValue;
  void (*apply)(Typed& t, const char* value);
};

// Every option: what it is called, whether it takes a value, and where that goes.
constexpr OptionRow kOptions[] = {
    {"r", 0, true, [](Typed& t, const char* v) { t.options.texts.rc = v; }},
    {"g", 0, true, [](Typed& t, const char* v) { t.options.texts.gc = v; }},
    {"b", 0, true, [](Typed& t, const char* v) { t.options.texts.bc = v; }},
    {"cutoff", 0, true, [](Typed& t, const char* v) { t.options.texts.cutoff = v; }},
    {"amplification", 0, true, [](Typed& t, const char* v) { t.options.texts.a = v; }},
    {"lower-cutoff", 0, true, [](Typed& t, const char* v) { t.options.texts.c = v; }},
    {"coloring", 0, false, [](Typed& t, const char*) { t.options.coloring = true; }},
    {"auto", 0, false, [](Typed& t, const char*) { t.options.autoGain = true; }},
    {"method", 0, true, [](Typed& t, const char* v) { t.method = v; }},
    {"format", 0, true, [](Typed& t, const char* v) { t.format = v; }},
    {"jobs", 'j', true, [](Typed& t, const char* v) { t.jobs = v; }},
    {"output", 'o', true, [](Typed& t, const char* v) { t.options.outdir = v; }},
    {"files0-from", 0, true,
     [](Typed& t, const char* v) {
       t.options.filesFrom = v;
       t.filesFromGiven = true;
     }},
    {"report", 0, true,
     [](Typed& t, const char* v) {
       t.options.report = v;
       t.reportGiven = true;
     }},
    {"overwrite", 0, false, [](Typed& t, const char*) { t.options.overwrite = true; }},
    {"shard", 0, true, [](Typed& t, const char* v) { t.shard = v; }},
    {"help", 'h', false, [](Typed& t, const char*) { t.help = true; }},
    {"version", 0, false, [](Typed& t, const char*) { t.version = true; }},
};

// getopt_long's view of the table: option i answers with kFirstKey + i, or with its short
// name when it has one.
constexpr int kFirstKey = 1000;

int KeyOf(std::size_t i) {
  return kOptions[i].shortName != 0 ? kOptions[i].shortName : kFirstKey + static_cast<int>(i);
}

const std::vector<option>& LongOptions() {
  static const std::vector<option> table = [] {
    std::vector<option> t;
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      t.push_back({kOptions[i].name, kOptions[i].takesValue ? required_argument : no_argument,
                   nullptr, KeyOf(i)});
    }
    t.push_back({nullptr, 0, nullptr, 0});
    return t;
  }();
  return table;
}

// "-:" hands inputs over in place as key 1 and reports a missing value as ':'.
std::string ShortOptions() {
  std::string s = "-:";
  for (const OptionRow& option : kOptions) {
    if (option.shortName == 0) continue;
    s += option.shortName;
    if (option.takesValue) s += ':';
  }
  return s;
}

const OptionRow* RowOf(int key) {
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    if (KeyOf(i) == key) return &kOptions[i];
  }
  return nullptr;
}

ParsedCommandLine UsageError(const std::string& text) {
  ParsedCommandLine result;
  result.action = ParsedCommandLine::kUsageError;
  result.message = "venule-batch: " + OneLine(text) + "\n" + kTryHelp;
  return result;
}

// A value as typed, quoted so that blanks and an empty value show: always in quotes, shell
// style (ShellQuote leaves plain words bare).
std::string Quoted(const std::string& value) {
  const std::string quoted = ShellQuote(value);
  return quoted.front() == '\'' || quoted.front() == '"' ? quoted : "'" + quoted + "'";
}

// Whether the text is a numeral the window's conversion would take but for its size:
// blanks, a sign, then decimal digits or hexadecimal ones after its prefix.
bool OverflowingNumeral(const std::string& text) {
  std::string_view rest(text);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) rest.remove_prefix(1);
  const auto all = [](std::string_view digits, const char* set) {
    return !digits.empty() && digits.find_first_not_of(set) == std::string_view::npos;
  };
  if (all(rest, "0123456789")) return true;
  for (const std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (rest.substr(0, prefix.size()) == prefix)
      return all(rest.substr(prefix.size()), "0123456789abcdefABCDEF");
  }
  return false;
}

// The batch's words for the option whose text the window's conversion refused (the window
// shows its own Japanese text). The texts are converted in the order rc, gc, bc, cutoff, a,
// c, so the first that does not convert is the one.
std::string RefusedDetectionOption(const DetectionTexts& texts) {
  const std::pair<const char*, const std::string*> order[] = {
      {"--r", &texts.rc},
      {"--g", &texts.gc},
      {"--b", &texts.bc},
      {"--cutoff", &texts.cutoff},
      {"--amplification", &texts.a},
      {"--lower-cutoff", &texts.c},
  };
  for (const auto& [name, text] : order) {
    if (TryStrToInt(*text)) continue;
    return std::string(name) + ": " + Quoted(*text) +
           (OverflowingNumeral(*text)
                ? " is out of range (-2147483648 to 2147483647, or at most $FFFFFFFF)"
                : " is not a whole number");
  }
  return "--r: is not a whole number";
}

// The option getopt just refused: a short one is named by optopt (it may sit inside a
// cluster such as "-hx"), a long one only by its argument.
std::string OffendingOption(char* const argv[]) {
  if (optopt > 0 && optopt < 128) return std::string("-") + static_cast<char>(optopt);
  return argv[optind - 1];
}

// Reads argv into t; returns a usage error's text, or nothing.
std::optional<std::string> Collect(int argc, char* const argv[], Typed& t) {
  const std::string shortOptions = ShortOptions();
  // getopt keeps its position in globals; 0 restarts it from scratch for every call.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, shortOptions.c_str(), LongOptions().data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      t.options.inputs.emplace_back(optarg);
    } else if (c == ':') {
      return OffendingOption(argv) + ": needs a value";
    } else if (const OptionRow* option = RowOf(c); option != nullptr) {
      option->apply(t, optarg);
    } else {
      // Both an unknown option and an ambiguous abbreviation of a long one land here.
      return OffendingOption(argv) + ": unrecognised option";
    }
  }
  // The leading "-" of the option string hands inputs over in place (key 1), so options
  // may follow them ("INPUT... -o OUTDIR"); whatever comes after "--" is left here.
  for (int i = optind; i < argc; ++i) t.options.inputs.emplace_back(argv[i]);
  return std::nullopt;
}

// text as a whole number: decimal digits only, no sign, no blanks.
bool WholeNumber(const std::string& text, std::uint64_t& n) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, n);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// Inside a Slurm task that asked for several cores, those are its share of the node, which
// it may see whole; anything but a whole number there leaves the default alone.
int SlurmCores(const Environment& env) {
  std::uint64_t n = 0;
  const std::optional<std::string> text = env("SLURM_CPUS_PER_TASK");
  if (!text || !WholeNumber(*text, n) || n < 1 || n > 1u << 20) return 0;
  return static_cast<int>(n);
}

// Checks and converts what is not a detection parameter; returns a usage error's text.
std::optional<std::string> Settle(Typed& t, const Environment& env) {
  BatchOptions& o = t.options;
  if (t.format == "jpeg") {
    o.format = OutputFormat::kJpeg;
  } else if (t.format == "png") {
    o.format = OutputFormat::kPng;
  } else {
    return "--format: must be jpeg or png, not " + Quoted(t.format);
  }
  if (const auto method = EmphasisMethodNamed(t.method)) {
    o.method = *method;
  } else {
    std::string names;
    for (const EmphasisMethodInfo& info : EmphasisMethods()) {
      names += names.empty() ? "" : ", ";
      names += info.name;
    }
    return "--method: must be one of " + names + ", not " + Quoted(t.method);
  }
  if (!t.jobs.empty()) {
    int n = 0;
    const char* end = t.jobs.data() + t.jobs.size();
    const auto [ptr, ec] = std::from_chars(t.jobs.data(), end, n);
    if (ec != std::errc() || ptr != end || n < 1)
      return "--jobs: must be a whole number of at least 1, not " + Quoted(t.jobs);
    o.jobs = n;
  } else {
    o.jobs = SlurmCores(env);
  }
  if (!t.shard.empty()) {
    if (const auto error = ParseShard(t.shard, env, o.shard)) return error;
  }
  if (t.filesFromGiven && o.filesFrom.empty()) return "--files0-from: needs a file name";
  if (t.reportGiven && o.report.empty()) return "--report: needs a file name";
  if (o.outdir.empty()) return "no output folder given (-o OUTDIR)";
  if (t.filesFromGiven && !o.inputs.empty()) {
    return ShellQuote(o.inputs.front()) +
           ": inputs cannot be given both as arguments and with --files0-from";
  }
  if (!t.filesFromGiven && o.inputs.empty()) return "no input given";
  return std::nullopt;
}

// The array task's variables, each a whole number; returns a usage error's text.
std::optional<std::string> SlurmArray(const Environment& env, std::uint64_t (&values)[5]) {
  static constexpr const char* kNames[5] = {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN",
                                            "SLURM_ARRAY_TASK_MAX", "SLURM_ARRAY_TASK_STEP",
                                            "SLURM_ARRAY_TASK_COUNT"};
  for (int i = 0; i < 5; ++i) {
    const std::optional<std::string> text = env(kNames[i]);
    if (!text)
      return std::string("--shard slurm: ") + kNames[i] +
             " is not set (this is not a task of a Slurm job array)";
    if (!WholeNumber(*text, values[i]))
      return std::string("--shard slurm: ") + kNames[i] + " is '" + *text + "', not a whole number";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ProcessEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> ParseShard(const std::string& text, const Environment& env,
                                      Shard& shard) {
  if (text == "slurm") {
    std::uint64_t v[5] = {};
    if (const auto error = SlurmArray(env, v)) return error;
    const auto [id, min, max, step, count] = v;
    // --array=1,3,5 sets MIN 1, MAX 5, STEP 1 and COUNT 3: only COUNT shows the gaps.
    // max - min + 1 would wrap to 0 for the widest range, so COUNT 0 must not pass as it.
    if (step != 1 || min > max || count == 0 || count - 1 != max - min || id < min || id > max) {
      return "--shard slurm: needs a job array of consecutive indices with step 1 (such as "
             "--array=0-99), not SLURM_ARRAY_TASK_ID=" +
             std::to_string(id) + " MIN=" + std::to_string(min) + " MAX=" + std::to_string(max) +
             " STEP=" + std::to_string(step) + " COUNT=" + std::to_string(count);
    }
    shard = {id - min, count};
    return std::nullopt;
  }
  const std::size_t slash = text.find('/');
  std::uint64_t k = 0, n = 0;
  if (slash == std::string::npos || !WholeNumber(text.substr(0, slash), k) ||
      !WholeNumber(text.substr(slash + 1), n) || k >= n) {
    return "--shard: must be K/N with whole numbers 0 <= K < N, or slurm; not '" + text + "'";
  }
  shard = {k, n};
  return std::nullopt;
}

ParsedCommandLine ParseCommandLine(int argc, char* const argv[], const Environment& env) {
  Typed t;
  if (const auto error = Collect(argc, argv, t)) return UsageError(*error);
  ParsedCommandLine result;
  if (t.help || t.version) {
    result.action = t.help ? ParsedCommandLine::kHelp : ParsedCommandLine::kVersion;
    return result;
  }
  try {
    result.params = ParseDetectionTexts(t.options.texts, t.options.coloring);
  } catch (const EConvertError&) {
    return UsageError(RefusedDetectionOption(t.options.texts));
  }
  if (const auto error = Settle(t, env)) return UsageError(*error);
  result.options = std::move(t.options);
  return result;
}

// The --method lines of the help: each method's name and summary, two blanks or more
// between them, so that help2man makes each an item of its own on the manual page.
std::string MethodHelp() {
  std::string text;
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    std::string name = info.name;
    name.resize(12, ' ');
    text += "                            " + name + info.summary;
    text += info.method == EmphasisMethod::kSpread ? " (default)\n" : "\n";
  }
  return text;
}

std::string HelpText() {
  return R"(Usage: venule-batch [OPTION]... INPUT... -o OUTDIR
  or:  venule-batch [OPTION]... --files0-from=F -o OUTDIR

Runs the vein detection of the Venule window on every photo given (JPEG, or HEIC/HEIF
as phones save them), and on every *.jpg / *.jpeg / *.heic / *.heif file (any letter
case) found in the folders given, walking them recursively. Photos are turned upright as
their Exif Orientation tag (JPEG) or their own rotation and mirror (HEIF) say. Each
result goes to OUTDIR under the input's relative name: a file given directly keeps its
file name, a file found in a folder keeps its path below that folder; a HEIF photo's
result is named with .jpg (IMG_1234.heic -> IMG_1234.jpg).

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
      --auto              choose the amplification and lower cut-off per photo so that
                          the lowest and highest 0.35 % of emphasis values saturate
      --method NAME       what each pixel's emphasis is made from; each darkens veins,
                          and the amplification, lower cut-off, --auto and colouring
                          work alike on every one. NAME is one of:
)" + MethodHelp() +
         R"(      --format jpeg|png   jpeg (default): the window's encoder, quality 100, same name
                          (.jpg for HEIF photos); png: lossless, 8-bit grey (RGB
                          when colouring painted a pixel), the name with its
                          extension replaced by .png
  -j, --jobs N            files processed at the same time (default: available cores;
                          in a Slurm task, SLURM_CPUS_PER_TASK when set)
      --files0-from=F     read the inputs from F, each name ended by a NUL byte (F "-":
                          standard input); a name keeps its relative path below OUTDIR
      --report FILE       write one CSV row per input to FILE ("-": standard output)
      --overwrite         replace existing results (otherwise they are skipped)
      --shard K/N         process only share K of N (0 <= K < N) of the inputs; shares
                          are cut by the results' names, so N runs with K = 0 ... N-1
                          process each input once; "slurm": the share of this task of a
                          Slurm job array (--array=0-99 gives N = 100)
  -h, --help              show this help and exit
      --version           show the version and exit

VALUE is an integer as the window's fields take it: decimal, or hexadecimal after
"$", "x" or "0x", optionally signed, with leading blanks allowed.

An input file is never written. A result is written whole or not at all, and is
counted and reported written only once it is on disk under its name: the results
finished meanwhile are synced together, so a crash or power cut loses at most results
not yet reported. A photo whose data its decoder finds partly missing or corrupt
(libjpeg: a JPEG cut short or damaged; libde265: a HEIF's damaged HEVC data) is
written as the window shows it, with a warning; for a JPEG, --auto then uses only the
rows libjpeg decoded whole.

Memory: the photos in progress share one budget for the whole run, whatever --jobs
says: the allocation limit of a single photo (a quarter of the machine's memory, or of
the process's ulimit -v or -d when lower). Each photo counts its picture at 3 bytes a
pixel from the size in its header, and one that does not fit beside the photos in
progress waits until it does, first come first served (by when its header was read);
so a large photo still gets the whole limit. A picture larger than the limit waits
until it runs alone and then fares as it would alone ("not enough memory for this
picture" for colour).

Exit status: 0 when every file succeeded (skipped ones included), 1 when any file
failed, 2 for bad usage (nothing is read or written then), 3 when every file was
written or skipped but some photo was damaged.
)";
}

std::string VersionText() { return std::string("venule-batch ") + VENULE_VERSION + "\n"; }

}  // namespace venule::batch

// In-process tests of venule-batch's shares (--shard): how K/N and a Slurm array task are
// read, and that the shares of a run are disjoint, together the whole run, balanced and
// independent of the order of the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "options.h"
#include "plan.h"
#include "support.h"

namespace venule::batch {
namespace {

namespace fs = std::filesystem;

using Vars = std::map<std::string, std::string>;

// Wraps a fixed map as an Environment, so parsing reads only the variables a case gives. The
// lambda owns the map, moved in. A name that is absent gives nullopt. A name set to an empty
// string is still present, which is why MIN set to '' below reads as "not a whole number" rather
// than "not set".
Environment EnvOf(Vars vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Formats a share as "index/count", the form in which every expected value below is written.
std::string Shown(const Shard& s) {
  return std::to_string(s.index) + "/" + std::to_string(s.count);
}

// The share text gives, or its usage error.
std::string Parsed(const std::string& text, const Vars& vars) {
  // Starts at 99/99, so a parse that reports no error yet leaves the share untouched shows up as
  // "99/99" and fails the comparison. ParseShard returns an optional message; when it holds one,
  // that text is returned instead of the share.
  Shard shard{99, 99};
  if (const auto error = ParseShard(text, EnvOf(vars), shard)) return *error;
  return Shown(shard);
}

// Accepted: leading zeros ("007/010" reads as 7/10) and the largest 64-bit unsigned value,
// 18446744073709551615, as N. Refused: one more than that, K equal to or above N, N of 0, signs,
// spaces on either side, decimals, hex, a missing part, a third part, and "slurm" in capitals.
TEST(BatchShard, KOverNIsTwoWholeNumbersWithKBelowN) {
  const std::string bad = "--shard: must be K/N with whole numbers 0 <= K < N, or slurm; not ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0/1", "0/1"},
      {"2/3", "2/3"},
      {"007/010", "7/10"},
      {"99/100", "99/100"},
      {"18446744073709551614/18446744073709551615", "18446744073709551614/18446744073709551615"},
      {"3/3", bad + "'3/3'"},
      {"4/3", bad + "'4/3'"},
      {"0/0", bad + "'0/0'"},
      {"-1/3", bad + "'-1/3'"},
      {"1/-3", bad + "'1/-3'"},
      {"+1/3", bad + "'+1/3'"},
      {" 1/3", bad + "' 1/3'"},
      {"1/3 ", bad + "'1/3 '"},
      {"1.0/3", bad + "'1.0/3'"},
      {"a/3", bad + "'a/3'"},
      {"1/", bad + "'1/'"},
      {"/3", bad + "'/3'"},
      {"1", bad + "'1'"},
      {"1/2/3", bad + "'1/2/3'"},
      {"0x1/3", bad + "'0x1/3'"},
      {"1/18446744073709551616", bad + "'1/18446744073709551616'"},
      {"SLURM", bad + "'SLURM'"},
  };
  // Every K/N case is parsed with no environment variables at all.
  for (const auto& [text, expected] : cases) EXPECT_EQ(Parsed(text, {}), expected) << text;
}

// Sets all five array variables Slurm gives a task, each as a string, so that a case can make any
// single one malformed.
Vars Array(const std::string& id, const std::string& min, const std::string& max,
           const std::string& step, const std::string& count) {
  return {{"SLURM_ARRAY_TASK_ID", id},
          {"SLURM_ARRAY_TASK_MIN", min},
          {"SLURM_ARRAY_TASK_MAX", max},
          {"SLURM_ARRAY_TASK_STEP", step},
          {"SLURM_ARRAY_TASK_COUNT", count}};
}

// Takes its map by value, so the caller's set of variables is left as it was.
Vars Without(Vars vars, const std::string& name) {
  vars.erase(name);
  return vars;
}

TEST(BatchShard, SlurmTakesTheShareOfAConsecutiveArrayTask) {
  const std::string notArray =
      "--shard slurm: needs a job array of consecutive indices with step "
      "1 (such as --array=0-99), not ";
  const std::vector<std::pair<Vars, std::string>> cases = {
      {Array("0", "0", "99", "1", "100"), "0/100"},    // --array=0-99
      {Array("99", "0", "99", "1", "100"), "99/100"},  // its last task
      {Array("7", "5", "9", "1", "5"), "2/5"},         // --array=5-9
      {Array("4", "4", "4", "1", "1"), "0/1"},         // --array=4
      {Array("3", "0", "9", "1", "10"), "3/10"},       // --array=0-9%2 (at most 2 at a time)
      // --array=1,3,5: Slurm gives step 1 with count 3 over 1..5.
      {Array("3", "1", "5", "1", "3"),
       notArray + "SLURM_ARRAY_TASK_ID=3 MIN=1 MAX=5 STEP=1 COUNT=3"},
      // --array=0-8:2
      {Array("2", "0", "8", "2", "5"),
       notArray + "SLURM_ARRAY_TASK_ID=2 MIN=0 MAX=8 STEP=2 COUNT=5"},
      {Array("10", "0", "9", "1", "10"),
       notArray + "SLURM_ARRAY_TASK_ID=10 MIN=0 MAX=9 STEP=1 COUNT=10"},
      {Array("0", "1", "9", "1", "9"),
       notArray + "SLURM_ARRAY_TASK_ID=0 MIN=1 MAX=9 STEP=1 COUNT=9"},
      {Array("0", "5", "4", "1", "0"),
       notArray + "SLURM_ARRAY_TASK_ID=0 MIN=5 MAX=4 STEP=1 COUNT=0"},
      // MAX - MIN + 1 wraps to 0 at the top of the range.
      {Array("7", "0", "18446744073709551615", "1", "0"),
       notArray + "SLURM_ARRAY_TASK_ID=7 MIN=0 MAX=18446744073709551615 STEP=1 COUNT=0"},
      {Array("-1", "0", "9", "1", "10"),
       "--shard slurm: SLURM_ARRAY_TASK_ID is '-1', not a whole number"},
      {Array("1", "0", "9", "1", "ten"),
       "--shard slurm: SLURM_ARRAY_TASK_COUNT is 'ten', not a whole number"},
      {Array("1", "", "9", "1", "10"),
       "--shard slurm: SLURM_ARRAY_TASK_MIN is '', not a whole number"},
      {{},
       "--shard slurm: SLURM_ARRAY_TASK_ID is not set (this is not a task of a Slurm job array)"},
  };
  // The expected text is printed on failure because it names the case.
  for (const auto& [vars, expected] : cases) EXPECT_EQ(Parsed("slurm", vars), expected) << expected;
  // Removing each of the five variables in turn from a valid task must give "not set" for that
  // name. So every one of them is required, not only the ID.
  for (const char* name : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_MAX",
                           "SLURM_ARRAY_TASK_STEP", "SLURM_ARRAY_TASK_COUNT"}) {
    EXPECT_EQ(Parsed("slurm", Without(Array("1", "0", "9", "1", "10"), name)),
              std::string("--shard slurm: ") + name +
                  " is not set (this is not a task of a Slurm job array)");
  }
}

// Puts the program name first as argv[0] and adds the null entry that ends argv. The char pointers
// point into the by-value copy args, which lives until ParseCommandLine returns. argc leaves out
// the null entry.
ParsedCommandLine ParseWith(std::vector<std::string> args, const Vars& vars) {
  args.insert(args.begin(), "venule-batch");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseCommandLine(static_cast<int>(args.size()), argv.data(), EnvOf(vars));
}

// The task sits at 3 − 2 = 1 of 4, so --shard=slurm gives 1/4. A given K/N is used as it is, even
// inside an array task. SLURM_CPUS_PER_TASK sets jobs only when -j is absent; when unset,
// malformed ("8x") or 0, jobs stays 0.
TEST(BatchShard, CommandLineTakesTheShareAndTheSlurmTasksCoresForJobs) {
  Vars task = Array("3", "2", "5", "1", "4");
  task["SLURM_CPUS_PER_TASK"] = "32";
  struct Case {
    std::vector<std::string> args;
    Vars vars;
    std::string shard;
    int jobs;
  };
  const std::vector<Case> cases = {
      {{}, {}, "0/1", 0},
      {{"--shard", "1/3"}, {}, "1/3", 0},
      {{"--shard=slurm"}, task, "1/4", 32},
      {{"--shard", "2/4", "-j", "3"}, task, "2/4", 3},  // --jobs given wins
      {{}, {{"SLURM_CPUS_PER_TASK", "8"}}, "0/1", 8},   // srun -c 8 venule-batch ...
      {{}, {{"SLURM_CPUS_PER_TASK", "8x"}}, "0/1", 0},  // not Slurm's: the cores available
      {{}, {{"SLURM_CPUS_PER_TASK", "0"}}, "0/1", 0},
  };
  // Each case's own arguments come first, then the input folder and -o out.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"in", "-o", "out"});
    const ParsedCommandLine p = ParseWith(args, c.vars);
    // Asserted, so that options are never read from a result that is not a run.
    ASSERT_EQ(p.action, ParsedCommandLine::kRun) << p.message;
    EXPECT_EQ(Shown(p.options.shard), c.shard) << c.shard;
    EXPECT_EQ(p.options.jobs, c.jobs) << c.shard;
  }
  EXPECT_NE(HelpText().find("--shard K/N"), std::string::npos);
  EXPECT_NE(HelpText().find("SLURM_CPUS_PER_TASK"), std::string::npos);
  // Every usage error must end with this second line after the message.
  const std::string hint = "\nTry 'venule-batch --help' for more information.";
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"--shard", "3/3"},
       "venule-batch: --shard: must be K/N with whole numbers 0 <= K < N, or slurm; not '3/3'"},
      {{"--shard", "slurm"},
       "venule-batch: --shard slurm: SLURM_ARRAY_TASK_ID is not set (this "
       "is not a task of a Slurm job array)"},
      {{"--shard"}, "venule-batch: --shard: needs a value"},
  };
  // The bad --shard is placed after the input and output. This shows the option is read in any
  // position, and a trailing "--shard" has no value. SLURM_CPUS_PER_TASK is set so the jobs
  // default still comes from the environment while the shard fails.
  for (const auto& [args, message] : bad) {
    std::vector<std::string> all = {"in", "-o", "out"};
    all.insert(all.end(), args.begin(), args.end());
    const ParsedCommandLine p = ParseWith(all, {{"SLURM_CPUS_PER_TASK", "4"}});
    EXPECT_EQ(p.action, ParsedCommandLine::kUsageError) << message;
    EXPECT_EQ(p.message, message + hint);
  }
}

// A plan as sets, so shares can be joined and compared with the whole run.
struct PlanSets {
  // Multisets, so a job planned twice, or planned in two shares, counts twice and breaks the
  // equality with the whole run.
  std::multiset<std::string> jobs;      // "input -> output"
  std::multiset<std::string> failures;  // "subject: message"
  // Only outputs are a plain set, since each is checked for being held by a single share.
  std::set<std::string> outputs;
};

// Flattens a plan into comparable strings: "input -> output" for jobs and "subject: message" for
// failures.
PlanSets SetsOf(const Plan& plan) {
  PlanSets s;
  for (const Job& j : plan.jobs) {
    s.jobs.insert(j.input.string() + " -> " + j.output.string());
    s.outputs.insert(j.output.string());
  }
  for (const PlanFailure& f : plan.failures) s.failures.insert(f.subject + ": " + f.message);
  return s;
}

struct Collection {
  const char* what;
  std::vector<std::string> files;  // made below the test's folder
  std::vector<std::string> inputs;
  // Also selects how PlanOf calls MakePlan.
  bool listed;  // inputs read from a list (relative names) rather than given as arguments
  OutputFormat format;
};

// Listed inputs stay relative: MakePlan runs inside the folder with output "out" and "L" as its
// fourth argument. Otherwise each input and the output folder are made absolute under the folder,
// with nullopt in that place.
Plan PlanOf(const test::TempDir& t, const Collection& c, std::vector<std::string> inputs,
            Shard shard) {
  Plan plan;
  if (c.listed) {
    test::InFolder(t.path(), [&] { plan = MakePlan(inputs, "out", c.format, "L", shard); });
  } else {
    for (std::string& in : inputs) in = (t / in).string();
    plan = MakePlan(inputs, t / "out", c.format, std::nullopt, shard);
  }
  return plan;
}

// The run with the default Shard is the reference. Every split into n shares must hold each output
// in one share only, and must join back to exactly the same jobs and failures.
TEST(BatchShard, SharesAreDisjointTogetherTheWholeRunAndKeptWhateverTheInputOrder) {
  const std::vector<Collection> collections = {
      {"folders with the same relative name under two of them",
       {"in1/p.jpg", "in1/q/r.jpg", "in1/s.JPEG", "in1/t/u/v.jpg", "in2/p.jpg", "in2/w.jpg",
        "in2/q/r.jpg", "single.jpg"},
       {"in1", "in2", "single.jpg", "in1/t/u/v.jpg", "missing.jpg"},
       false,
       OutputFormat::kJpeg},
      {"x.jpg and x.jpeg both give x.png",
       {"in/x.jpg", "in/x.jpeg", "in/y.jpg", "in/z/w.jpg", "in/z/w.JPG", "in/a b/é.jpg"},
       {"in"},
       false,
       OutputFormat::kPng},
      {"a file inside the output folder, and another input whose result lands on it",
       {"out/sub/x.jpg", "photos/sub/x.jpg", "photos/y.jpg", "photos/z.jpg"},
       {"out/sub/x.jpg", "photos"},
       false,
       OutputFormat::kJpeg},
      {"a list with odd names, a folder, bad names and a name given twice",
       {"photos/a b.jpg", "photos/é/c.jpg", "photos/line\nbreak.jpg", "photos/f/g.jpg",
        "photos/f/h.jpg", "photos/k.jpg", "out/old.jpg"},
       {"photos/a b.jpg", "photos/é/c.jpg", "photos/line\nbreak.jpg", "photos/f", "", "/abs.jpg",
        "../up.jpg", "photos/a b.jpg", "missing.jpg", "out/old.jpg", "photos/k.jpg"},
       true,
       OutputFormat::kJpeg},
      // d/x.heic and d/x.jpg both give d/x.jpg: the whole run refuses the listed d/x.jpg,
      // which only the share that walks d can know.
      {"a list naming a folder and a file inside it that another file of it gives",
       {"d/x.heic", "d/x.jpg", "d/y.jpg", "d/e/z.jpg", "w.jpg"},
       {"d", "d/x.jpg", "d/e/z.jpg", "w.jpg"},
       true,
       OutputFormat::kJpeg},
      {"a list where two names give the same PNG",
       {"p/x.jpg", "p/x.JPG", "p/y.jpg", "p/z.jpeg"},
       {"p/x.jpg", "p/x.JPG", "p/y.jpg", "p/z.jpeg", "./p/y.jpg"},
       true,
       OutputFormat::kPng},
  };
  for (const Collection& c : collections) {
    test::TempDir t;
    // Each file is created holding the single byte 1.
    for (const std::string& f : c.files) test::WriteFile(t / f, {1});
    std::vector<std::string> reversed(c.inputs.rbegin(), c.inputs.rend());
    const PlanSets whole = SetsOf(PlanOf(t, c, c.inputs, {}));
    // Asserted so that the share checks below cannot pass on an empty plan.
    ASSERT_FALSE(whole.jobs.empty()) << c.what;
    // A file named twice has its result under the name that comes first, with or without
    // shares; the results of both orders go to the same shares.
    std::set<std::string> both;
    // Only outputs that both orders produce are compared across orders. An output that exists in
    // one order alone is left out.
    const PlanSets wholeReversed = SetsOf(PlanOf(t, c, reversed, {}));
    std::set_intersection(whole.outputs.begin(), whole.outputs.end(), wholeReversed.outputs.begin(),
                          wholeReversed.outputs.end(), std::inserter(both, both.begin()));
    const auto common = [&both](const std::set<std::string>& outputs) {
      std::set<std::string> kept;
      std::set_intersection(outputs.begin(), outputs.end(), both.begin(), both.end(),
                            std::inserter(kept, kept.begin()));
      return kept;
    };
    // n = 1 checks that the single share 0/1 is the whole run. At 7, some of these collections
    // have more shares than results, so empty shares are covered too.
    for (const std::uint64_t n : {1u, 2u, 3u, 4u, 7u}) {
      PlanSets joined;
      std::set<std::string> seen;
      for (std::uint64_t k = 0; k < n; ++k) {
        const PlanSets share = SetsOf(PlanOf(t, c, c.inputs, {k, n}));
        for (const std::string& out : share.outputs) {
          // A second insert of the same output means two shares would write it.
          EXPECT_TRUE(seen.insert(out).second) << c.what << ": " << out << " in two shares";
        }
        joined.jobs.insert(share.jobs.begin(), share.jobs.end());
        joined.failures.insert(share.failures.begin(), share.failures.end());
        // Another order of the same inputs gives each share the same results; which of two
        // inputs with one result wins still follows the order, as without shares.
        const PlanSets other = SetsOf(PlanOf(t, c, reversed, {k, n}));
        // The same share of the reversed inputs must hold the same common outputs. Placement
        // therefore cannot depend on input order.
        EXPECT_EQ(common(other.outputs), common(share.outputs))
            << c.what << ", share " << k << "/" << n;
        // Only the number of failures is compared across orders, not their text.
        EXPECT_EQ(other.failures.size(), share.failures.size())
            << c.what << ", share " << k << "/" << n;
      }
      // Failures such as missing.jpg must land in exactly one share. The multiset union would
      // count a failure reported by two shares twice.
      EXPECT_EQ(joined.jobs, whole.jobs) << c.what << ", " << n << " shares";
      EXPECT_EQ(joined.failures, whole.failures) << c.what << ", " << n << " shares";
    }
  }
}

// 1000 names are split in each case. For n = 7, least is 1000 / 7 = 142 and 7 × 142 = 994, so six
// shares take 143 and one takes 142.
TEST(BatchShard, SharesDifferByAtMostOneInputAndSpreadEveryFolder) {
  // A camera's names, 40 folders of 25; none exists, so every name is planned as it is.
  std::vector<std::string> names;
  for (int folder = 0; folder < 40; ++folder) {
    for (int i = 1; i <= 25; ++i) {
      names.push_back("2023/" + std::to_string(folder) + "/IMG_" + std::to_string(1000 + i) +
                      ".JPG");
    }
  }
  test::TempDir t;
  for (const std::uint64_t n : {2u, 3u, 7u, 16u, 100u}) {
    std::size_t total = 0;
    for (std::uint64_t k = 0; k < n; ++k) {
      Plan plan;
      // Relative names are resolved inside the empty folder, so no name exists and each is planned
      // as it stands.
      test::InFolder(t.path(), [&] {
        plan = MakePlan(names, "out", OutputFormat::kJpeg, "L", {k, n});
      });
      const std::size_t least = names.size() / n;
      EXPECT_GE(plan.jobs.size(), least) << k << "/" << n;
      EXPECT_LE(plan.jobs.size(), least + 1) << k << "/" << n;
      total += plan.jobs.size();
      // With two shares, each of the 40 folders must appear in both. Whole folders are not handed
      // to one share.
      if (n == 2) {
        std::set<std::string> folders;
        for (const Job& j : plan.jobs) folders.insert(j.input.parent_path().string());
        EXPECT_EQ(folders.size(), 40u) << k << "/" << n;
      }
    }
    // The sizes add up to the 1000 names, so none is dropped or planned twice across shares.
    EXPECT_EQ(total, names.size()) << n;
  }
  // Every name listed twice: the second is the same key, dealt with the first, so the
  // shares still split the distinct names evenly.
  std::vector<std::string> twice(names.begin(), names.begin() + 20);
  // The first 20 names again, in the same order. Each of the two shares must still hold 10 jobs,
  // half of the 20 distinct names.
  twice.insert(twice.end(), names.begin(), names.begin() + 20);
  for (std::uint64_t k = 0; k < 2; ++k) {
    Plan plan;
    test::InFolder(t.path(), [&] {
      plan = MakePlan(twice, "out", OutputFormat::kJpeg, "L", {k, 2});
    });
    EXPECT_EQ(plan.jobs.size(), 10u) << k << "/2";
  }
  // More shares than inputs: one input each, the rest empty.
  const std::vector<std::string> few(names.begin(), names.begin() + 10);
  // Ten names over twelve shares: least is 0 and each share holds at most one job. A total of 10
  // then means exactly ten shares hold one and two hold none.
  std::size_t total = 0;
  for (std::uint64_t k = 0; k < 12; ++k) {
    Plan plan;
    test::InFolder(t.path(), [&] {
      plan = MakePlan(few, "out", OutputFormat::kJpeg, "L", {k, 12});
    });
    EXPECT_LE(plan.jobs.size(), 1u) << k;
    total += plan.jobs.size();
  }
  EXPECT_EQ(total, few.size());
}

}  // namespace
}  // namespace venule::batch

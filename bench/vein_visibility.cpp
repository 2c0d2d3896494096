// The vein-visibility benchmark: phantom photos with known veins (bench/vein/phantom.h) over
// a grid of skin tones and vein depths, every emphasis method run on each, and how well
// each shows the veins (bench/vein/measures.h), as tables per method, per skin tone and per
// depth; then the same photos lit evenly and with a 2:1 falloff across the frame; then a
// contact sheet (input, mask, each method's picture) with the built-in sample as last row.
//
//   vein_visibility [--quick] [--out DIR] [--jobs N] [--seeds N] [--sweep NAME]
//   vein_visibility --export DIR [--quick] [--seeds N] [--jobs N]
//
// --quick runs a handful of small phantoms (a smoke test); --seeds sets the phantoms per cell
// of the grid (12); --sweep NAME scores the variants of one method's settings instead of
// the shipped methods (how the settings were chosen). --export writes the grid's phantoms as
// a folder of NAME.jpg, NAME.mask.png (the shared scoring labels) and NAME.json, the format
// every benchmark of phantom folders reads, and scores nothing.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "emphasis_methods.h"
#include "vein/contact_sheet.h"
#include "vein/measures.h"
#include "vein/phantom.h"
#include "vein/png_write.h"
#include "venule/auto_gain.h"
#include "venule/bmp_reader.h"
#include "venule/cpus.h"
#include "venule/detection.h"
#include "venule/emphasis.h"

namespace {

using namespace venule;
using namespace venule::phantom;

constexpr std::array<double, 5> kTones = {0.02, 0.05, 0.09, 0.15, 0.22};
constexpr std::array<double, 5> kDepths = {0.5, 1.0, 1.5, 2.0, 3.0};

struct Case {
  Params params;
  int tone = 0;   // index into kTones
  int depth = 0;  // index into kDepths
};

// A method or a variant of one: a name and what it makes of a photo.
struct Candidate {
  std::string name;
  std::function<std::vector<std::uint16_t>(const TBitmap&)> values;
};

// Draws the parameters that vary within a cell of the grid from (tone, depth, seed).
Params CaseParams(int tone, int depth, int seed, bool quick) {
  Params p;
  p.seed = static_cast<std::uint64_t>(1000003 * tone + 1009 * depth + seed + 1);
  // A small local generator: the grid must not depend on the phantom's own draws.
  std::uint64_t state = p.seed * 0x9E3779B97F4A7C15ull;
  const auto uniform = [&](double lo, double hi) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  p.width = quick ? 320 : 640;
  p.height = quick ? 240 : 480;
  // 3 to 30 pixels per mm, evenly in the logarithm: a whole forearm to a close-up.
  p.mmPerPixel = 1 / (3 * std::pow(10.0, uniform(0, 1)));
  p.skin.melanin = kTones[static_cast<std::size_t>(tone)];
  p.skin.epidermisCm = uniform(0.006, 0.010);
  p.skin.blood = uniform(0.005, 0.02);
  p.veinDepthMm = kDepths[static_cast<std::size_t>(depth)];
  p.falloff = uniform(1.0, 2.0);
  static constexpr std::array<double, 3> kWells = {2000, 8000, 30000};
  static constexpr std::array<int, 3> kQualities = {70, 85, 95};
  p.fullWell = kWells[static_cast<std::size_t>(uniform(0, 2.999))];
  p.jpegQuality = kQualities[static_cast<std::size_t>(uniform(0, 2.999))];
  UseCamera(p, static_cast<int>(uniform(0, kCameras - 0.001)));
  p.heic = uniform(0, 1) < 0.2;
  return p;
}

std::vector<Case> Grid(bool quick, int seeds) {
  std::vector<Case> cases;
  for (int t = 0; t < static_cast<int>(kTones.size()); ++t) {
    for (int d = 0; d < static_cast<int>(kDepths.size()); ++d) {
      if (quick && d != 1 && d != 3) continue;
      for (int s = 0; s < seeds; ++s) cases.push_back({CaseParams(t, d, s, quick), t, d});
    }
  }
  return cases;
}

std::vector<Candidate> Shipped() {
  std::vector<Candidate> out;
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    const EmphasisMethod m = info.method;
    out.push_back({info.name, [m](const TBitmap& bmp) { return EmphasisValues(bmp, m, 1); }});
  }
  return out;
}

// Variants of one method's settings, for --sweep.
std::vector<Candidate> Sweep(const std::string& name) {
  std::vector<Candidate> out;
  out.push_back({"spread", [](const TBitmap& bmp) {
                   return EmphasisValues(bmp, EmphasisMethod::kSpread, 1);
                 }});
  if (name == "hemoglobin-angle") {
    // Weights in the plane of zero sum, by angle from (1, -1, 0) towards (1, 1, -2).
    for (int deg = 0; deg < 180; deg += deg >= 140 && deg < 175 ? 5 : 20) {
      const double a = deg * 3.14159265358979 / 180;
      emphasis::HemoglobinSettings s = emphasis::DefaultHemoglobin();
      const double e1[3] = {1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0};
      const double e2[3] = {1 / std::sqrt(6.0), 1 / std::sqrt(6.0), -2 / std::sqrt(6.0)};
      // Scaled so that a vein 1 mm deep (densities 0.236, 0.043, 0.013) gives 1.
      double w[3];
      for (int c = 0; c < 3; ++c) w[c] = std::cos(a) * e1[c] + std::sin(a) * e2[c];
      const double vein = 0.236 * w[0] + 0.043 * w[1] + 0.013 * w[2];
      for (int c = 0; c < 3; ++c) s.weights[static_cast<std::size_t>(c)] = w[c] / vein;
      out.push_back({"angle " + std::to_string(deg), [s](const TBitmap& bmp) {
                       return emphasis::ValuesOf(bmp, *emphasis::HemoglobinField(bmp, s), 1);
                     }});
    }
  }
  const auto lines = [&](const std::string& label, const emphasis::LinesSettings& s) {
    out.push_back({label, [s](const TBitmap& bmp) {
                     return emphasis::ValuesOf(bmp, *emphasis::LinesField(bmp, s), 1);
                   }});
  };
  if (name == "lines-density") {
    const std::vector<std::pair<const char*, std::array<double, 3>>> sets = {
        {"physical", {1.81, -2.81, 1}},    {"red", {1, 0, 0}},
        {"red-green", {1, -1, 0}},         {"red-blue", {1, 0, -1}},
        {"red-half", {1, -0.5, -0.5}},     {"red+green", {1, 0.5, 0}},
        {"angle 170", {0.55, -0.76, 0.21}}};
    for (const auto& [label, w] : sets) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      const double vein = 0.236 * w[0] + 0.043 * w[1] + 0.013 * w[2];
      for (std::size_t c = 0; c < 3; ++c) s.density.weights[c] = w[c] / vein;
      lines(label, s);
    }
  }
  if (name == "lines-along") {
    for (const auto& [n, spacing] : {std::pair{0, 1.0}, {2, 1.0}, {4, 1.0}, {3, 2.0}, {6, 1.0}}) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.alongSamples = n;
      s.alongSpacing = spacing;
      char text[64];
      std::snprintf(text, sizeof text, "along %d x %.0f", n, spacing);
      lines(text, s);
    }
  }
  if (name == "lines-edge") {
    for (const auto& [gate, side] :
         {std::pair{0.0, 2.0}, {0.25, 2.0}, {0.5, 2.0}, {0.25, 1.5}, {0.25, 3.0}, {1.0, 2.0}}) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.edgeGate = gate;
      s.side = side;
      char text[64];
      std::snprintf(text, sizeof text, "gate %.2f x %.1f", gate, side);
      lines(text, s);
    }
  }
  if (name == "lines-signed") {
    for (const auto& [k, floor] :
         {std::pair{0.0, 0.1}, {0.25, 0.1}, {0.5, 0.1}, {1.0, 0.1}, {0.5, 0.02}, {0.5, 1000.0}}) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.contrastWeight = k;
      s.contrastFloor = floor;
      char text[64];
      std::snprintf(text, sizeof text, "contrast %.2f > -%g", k, floor);
      lines(text, s);
    }
  }
  if (name == "lines-beta") {
    for (const double beta : {0.25, 0.5, 0.75, 1.0, 100.0}) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.beta = beta;
      lines("beta " + std::to_string(beta).substr(0, 4), s);
    }
  }
  if (name == "lines-surround") {
    for (const double k : {1.5, 2.0, 3.0, 4.0, 6.0}) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.surround = k;
      lines("surround " + std::to_string(k).substr(0, 3), s);
    }
  }
  if (name == "lines-combined") {
    const std::vector<std::pair<double, std::vector<double>>> sets = {
        {3, {1, 1.75, 3, 5}}, {2, {1, 2, 4}},       {2, {0.7, 1.2, 2, 3.5}},
        {1.5, {1, 2, 4}},     {2, {1, 1.75, 3, 5}}, {1.5, {0.7, 1.2, 2, 3.5}}};
    for (const auto& [surround, set] : sets) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.surround = surround;
      s.scaleCount = static_cast<int>(set.size());
      for (std::size_t i = 0; i < set.size(); ++i) s.sigmas[i] = set[i];
      char text[64];
      std::snprintf(text, sizeof text, "x%.1f s %g..%g", surround, set.front(), set.back());
      lines(text, s);
    }
  }
  if (name == "lines-grid") {
    // A coarser analysis grid (blocks of 2 x 2 on the phantoms) with scales to match.
    const std::vector<std::pair<double, std::vector<double>>> grids = {
        {640 * 480, {2, 3.5, 6, 10}},
        {320 * 240, {1, 1.75, 3, 5}},
        {160 * 120, {0.7, 1.2, 2, 3.5}}};
    for (const auto& [pixels, set] : grids) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.analysisPixels = pixels;
      s.scaleCount = static_cast<int>(set.size());
      for (std::size_t i = 0; i < set.size(); ++i) s.sigmas[i] = set[i];
      char text[64];
      std::snprintf(text, sizeof text, "%.0fk s %g", pixels / 1000, set[0]);
      lines(text, s);
    }
  }
  if (name == "lines-scales") {
    const std::vector<std::vector<double>> sets = {
        {1, 1.75, 3, 5}, {0.7, 1.2, 2, 3.5}, {1, 2, 4}, {1, 1.75, 3, 5, 8}, {1.5, 3, 6, 12}};
    for (const auto& set : sets) {
      emphasis::LinesSettings s = emphasis::DefaultLines();
      s.scaleCount = static_cast<int>(set.size());
      std::string label = "s";
      for (std::size_t i = 0; i < set.size(); ++i) {
        s.sigmas[i] = set[i];
        char part[16];
        std::snprintf(part, sizeof part, " %g", set[i]);
        label.append(part);
      }
      lines(label, s);
    }
  }
  return out;
}

struct Result {
  std::vector<Scores> scores;  // per candidate
};

// Renders every case and scores every candidate on it, cases spread over `jobs` threads.
std::vector<Result> Run(const std::vector<Case>& cases, const std::vector<Candidate>& candidates,
                        int jobs) {
  std::vector<Result> results(cases.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      const Phantom ph = Render(cases[i].params);
      for (const Candidate& c : candidates)
        results[i].scores.push_back(Score(c.values(ph.photo), ph));
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
    work();
  }
  return results;
}

// Mean of one measure per candidate over the cases that `keep` accepts.
std::vector<double> Mean(const std::vector<Case>& cases, const std::vector<Result>& results,
                         std::size_t n, double Scores::*measure,
                         const std::function<bool(const Case&)>& keep) {
  std::vector<double> sum(n, 0);
  std::vector<int> counts(n, 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!keep(cases[i])) continue;
    for (std::size_t m = 0; m < n; ++m) {
      const double v = results[i].scores[m].*measure;
      if (std::isnan(v)) continue;
      sum[m] += v;
      ++counts[m];
    }
  }
  for (std::size_t m = 0; m < n; ++m) sum[m] = counts[m] > 0 ? sum[m] / counts[m] : std::nan("");
  return sum;
}

void PrintCell(double v) {
  if (std::isnan(v)) {
    std::printf("  %7s", "-");
  } else {
    std::printf("  %7.3f", v);
  }
}

void PrintBinned(const char* title, const std::vector<Case>& cases,
                 const std::vector<Result>& results, const std::vector<Candidate>& candidates,
                 double Scores::*measure) {
  std::printf("\n%s\n%-14s", title, "method");
  for (const double t : kTones) std::printf("  mel %2.0f%%", t * 100);
  std::printf("  |");
  for (const double d : kDepths) std::printf("  %4.1f mm", d);
  std::printf("\n");
  std::vector<std::vector<double>> byTone;
  std::vector<std::vector<double>> byDepth;
  for (int t = 0; t < static_cast<int>(kTones.size()); ++t) {
    byTone.push_back(Mean(cases, results, candidates.size(), measure,
                          [t](const Case& c) { return c.tone == t; }));
  }
  for (int d = 0; d < static_cast<int>(kDepths.size()); ++d) {
    byDepth.push_back(Mean(cases, results, candidates.size(), measure,
                           [d](const Case& c) { return c.depth == d; }));
  }
  for (std::size_t m = 0; m < candidates.size(); ++m) {
    std::printf("%-14s", candidates[m].name.c_str());
    for (const auto& col : byTone) PrintCell(col[m]);
    std::printf("  |");
    for (const auto& col : byDepth) PrintCell(col[m]);
    std::printf("\n");
  }
}

void PrintSummary(const std::vector<Case>& cases, const std::vector<Result>& results,
                  const std::vector<Candidate>& candidates) {
  const auto all = [](const Case&) { return true; };
  const auto whole = Mean(cases, results, candidates.size(), &Scores::aucWhole, all);
  const auto near = Mean(cases, results, candidates.size(), &Scores::aucNear, all);
  const auto cnr = Mean(cases, results, candidates.size(), &Scores::cnr, all);
  const auto edge = Mean(cases, results, candidates.size(), &Scores::aucEdge, all);
  const auto blotch = Mean(cases, results, candidates.size(), &Scores::aucBlotch, all);
  std::printf("%zu phantoms\n%-14s  %9s  %9s  %7s  %9s  %10s\n", cases.size(), "method",
              "AUC whole", "AUC near", "CNR", "AUC edge", "AUC blotch");
  for (std::size_t m = 0; m < candidates.size(); ++m) {
    std::printf("%-14s  %9.3f  %9.3f  %7.2f  %9.3f  %10.3f\n", candidates[m].name.c_str(), whole[m],
                near[m], cnr[m], edge[m], blotch[m]);
  }
  PrintBinned("AUC near the veins, by skin tone (melanin) | by depth", cases, results, candidates,
              &Scores::aucNear);
  PrintBinned("AUC over the whole photo, by skin tone | by depth", cases, results, candidates,
              &Scores::aucWhole);
  PrintBinned("CNR, by skin tone | by depth", cases, results, candidates, &Scores::cnr);
}

// The same phantoms lit evenly and with a 2:1 falloff across the frame.
void PrintShading(const std::vector<Candidate>& candidates, bool quick, int jobs) {
  std::vector<Case> even;
  std::vector<Case> falling;
  for (int t = 0; t < static_cast<int>(kTones.size()); ++t) {
    for (int d = 0; d < 4; ++d) {
      for (int s = 0; s < (quick ? 1 : 3); ++s) {
        Case c{CaseParams(t, d, 100 + s, quick), t, d};
        c.params.falloff = 1;
        even.push_back(c);
        c.params.falloff = 2;
        falling.push_back(c);
      }
    }
  }
  const auto a = Run(even, candidates, jobs);
  const auto b = Run(falling, candidates, jobs);
  const auto all = [](const Case&) { return true; };
  const auto wa = Mean(even, a, candidates.size(), &Scores::aucWhole, all);
  const auto wb = Mean(falling, b, candidates.size(), &Scores::aucWhole, all);
  std::printf(
      "\nShading: whole-photo AUC of %zu phantoms lit evenly and with a 2:1 falloff\n%-14s  %7s  "
      "%7s  %7s\n",
      even.size(), "method", "even", "2:1", "loss");
  for (std::size_t m = 0; m < candidates.size(); ++m) {
    std::printf("%-14s  %7.3f  %7.3f  %7.3f\n", candidates[m].name.c_str(), wa[m], wb[m],
                wa[m] - wb[m]);
  }
}

TBitmap MaskPicture(const Phantom& ph) {
  TBitmap out(ph.params.width, ph.params.height, TPixelFormat::pf24bit);
  for (int y = 0; y < ph.params.height; ++y) {
    for (int x = 0; x < ph.params.width; ++x) {
      const std::size_t k = static_cast<std::size_t>(y) * ph.params.width + x;
      TColor c = RGBColor(0, 0, 0);
      if (ph.label[k] == kVeinCore) c = RGBColor(230, 30, 30);
      if (ph.label[k] == kMargin) c = RGBColor(60, 60, 160);
      if (ph.label[k] == kSkin)
        c = ph.nearVein[k] != 0 ? RGBColor(170, 170, 170) : RGBColor(110, 110, 110);
      out.SetPixel(x, y, c);
    }
  }
  return out;
}

// What the detection shows with the method's automatic gain, without colouring.
TBitmap Shown(const TBitmap& photo, EmphasisMethod m) {
  TBitmap out = photo;
  DetectionParams p;
  const Gain g = AutoGain(photo, m, p.a, p.c);
  p.a = g.a;
  p.c = g.c;
  Detect(out, p, m);
  return out;
}

void WriteContactSheet(const std::filesystem::path& dir, bool quick) {
  const auto methods = EmphasisMethods();
  ContactSheet sheet(2 + static_cast<int>(methods.size()), 256, 192);
  std::vector<Case> rows;
  for (int t = 0; t < static_cast<int>(kTones.size()); t += 2)
    rows.push_back({CaseParams(t, 1, 0, quick), t, 1});
  Case falling{CaseParams(1, 0, 1, quick), 1, 0};
  falling.params.falloff = 2;
  rows.push_back(falling);
  for (const Case& c : rows) {
    const Phantom ph = Render(c.params);
    sheet.Add(ph.photo);
    sheet.Add(MaskPicture(ph));
    for (const EmphasisMethodInfo& info : methods) sheet.Add(Shown(ph.photo, info.method));
  }
  const std::vector<std::uint8_t> bytes = [] {
    std::FILE* f = std::fopen(VENULE_SAMPLE_BMP, "rb");
    std::vector<std::uint8_t> b;
    if (f == nullptr) return b;
    for (int ch = std::fgetc(f); ch != EOF; ch = std::fgetc(f))
      b.push_back(static_cast<std::uint8_t>(ch));
    std::fclose(f);
    return b;
  }();
  if (!bytes.empty()) {
    const TBitmap sample = ReadBmp24(bytes);
    sheet.Add(sample);
    sheet.Add(TBitmap());
    for (const EmphasisMethodInfo& info : methods) {
      const Gain g = AutoGain(sample, info.method, 1000, 0);
      std::printf("sample, %-10s: automatic amplification %d, lower cut-off %d\n", info.name, g.a,
                  g.c);
      sheet.Add(Shown(sample, info.method));
    }
  }
  const auto path = dir / "vein-visibility.png";
  sheet.Write(path.string());
  std::printf("contact sheet: %s (columns: photo, mask, then", path.c_str());
  for (const EmphasisMethodInfo& info : methods) std::printf(" %s", info.name);
  std::printf(")\n");
}

std::string ExportJson(const Phantom& ph, double depthMm) {
  const Params& p = ph.params;
  std::string diameters;
  for (const double d : ph.diametersMm) {
    char part[32];
    std::snprintf(part, sizeof part, "%s%.3f", diameters.empty() ? "" : ", ", d);
    diameters += part;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "{\"family\": \"A\", \"px_per_mm\": %.4f, \"melanin\": %.4f, \"depth_mm\": %.3f, "
                "\"diameters_mm\": [%s], \"camera\": \"%s\", \"format\": \"%s\", "
                "\"quality\": %d, \"seed\": %llu}\n",
                1 / p.mmPerPixel, p.skin.melanin, depthMm, diameters.c_str(), p.cameraName,
                p.heic ? "heic" : "jpeg", p.jpegQuality, static_cast<unsigned long long>(p.seed));
  return text;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    if (f != nullptr) std::fclose(f);
    throw std::runtime_error(path.string() + ": cannot write");
  }
  if (std::fclose(f) != 0) throw std::runtime_error(path.string() + ": cannot write");
}

// The grid's phantoms as a phantom folder, cases spread over `jobs` threads.
void Export(const std::filesystem::path& dir, const std::vector<Case>& cases, int jobs) {
  std::filesystem::create_directories(dir);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < cases.size(); i = next++) {
      Params p = cases[i].params;
      if (p.jpegQuality <= 0) p.jpegQuality = 85;
      const Phantom ph = Render(p);
      char name[64];
      std::snprintf(name, sizeof name, "A-t%d-d%d-%03zu", cases[i].tone, cases[i].depth, i);
      WriteBytes(dir / (std::string(name) + (p.heic ? ".heic" : ".jpg")), ph.file);
      WriteGrey8Png((dir / (std::string(name) + ".mask.png")).string(), p.width, p.height,
                    ph.scoreMask);
      const std::string json = ExportJson(ph, p.veinDepthMm);
      WriteBytes(dir / (std::string(name) + ".json"), {json.begin(), json.end()});
    }
  };
  std::vector<std::jthread> threads;
  for (int j = 1; j < jobs; ++j) threads.emplace_back(work);
  work();
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string sweep;
  std::filesystem::path exportDir;
  int seeds = 12;
  std::filesystem::path out = ".";
  int jobs = UsableCpus();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seeds" && i + 1 < argc) {
      seeds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--export" && i + 1 < argc) {
      exportDir = argv[++i];
    } else if (arg == "--sweep" && i + 1 < argc) {
      sweep = argv[++i];
    } else {
      std::fprintf(
          stderr,
          "usage: vein_visibility [--quick] [--out DIR] [--jobs N] [--seeds N] [--sweep NAME]\n"
          "       vein_visibility --export DIR [--quick] [--seeds N] [--jobs N]\n");
      return 2;
    }
  }
  if (!exportDir.empty()) {
    try {
      Export(exportDir, Grid(quick, quick ? 1 : seeds), jobs);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vein_visibility: %s\n", e.what());
      return 1;
    }
    return 0;
  }
  const std::vector<Case> cases = Grid(quick, quick ? 1 : seeds);
  const std::vector<Candidate> candidates = sweep.empty() ? Shipped() : Sweep(sweep);
  const std::vector<Result> results = Run(cases, candidates, jobs);
  PrintSummary(cases, results, candidates);
  if (sweep.empty() || seeds >= 12) PrintShading(candidates, quick, jobs);
  if (sweep.empty()) WriteContactSheet(out, quick);
  return 0;
}

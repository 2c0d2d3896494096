// Each emphasis method's values for photo files, as 16-bit grey PNGs, for the benchmarks
// that score methods and peers in a script (bench/generalisation.py).
//
//   emphasis_dump --method NAME [--param KEY=VALUE ...] [--threads N] IN... --out DIR
//   emphasis_dump --list
//
// Each IN (JPEG or HEIC, loaded as the program loads photos) gives DIR/STEM.png with the
// method's value per pixel (0 .. 510, veins low). --param changes one of the method's
// settings from its shipped value (the names come from the table below; --list prints
// them); a list value is comma-separated ("sigmas=1,2,4").
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emphasis_methods.h"
#include "vein/png_write.h"
#include "venule/emphasis.h"
#include "venule/photo_file.h"

namespace {

using namespace venule;

std::vector<double> Numbers(const std::string& key, const std::string& text) {
  std::vector<double> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    char* end = nullptr;
    const double v = std::strtod(part.c_str(), &end);
    if (part.empty() || end == nullptr || *end != '\0')
      throw std::runtime_error("--param " + key + ": not a number: " + part);
    out.push_back(v);
  }
  if (out.empty()) throw std::runtime_error("--param " + key + ": no value");
  return out;
}

double Number(const std::string& key, const std::string& text) {
  const std::vector<double> v = Numbers(key, text);
  if (v.size() != 1) throw std::runtime_error("--param " + key + ": one number expected");
  return v[0];
}

template <std::size_t N>
void SetArray(std::array<double, N>& a, const std::string& key, const std::string& text) {
  const std::vector<double> v = Numbers(key, text);
  if (v.size() != N)
    throw std::runtime_error("--param " + key + ": " + std::to_string(N) + " numbers expected");
  for (std::size_t i = 0; i < N; ++i) a[i] = v[i];
}

// The settings of one method that --param may change, each by a setter from its text.
template <class S>
using Setters = std::map<std::string, std::function<void(S&, const std::string&)>>;

template <class S>
auto Scalar(const char* key, double S::*member) {
  return [key, member](S& s, const std::string& v) { s.*member = Number(key, v); };
}

Setters<emphasis::HemoglobinSettings> HemoglobinSetters() {
  using H = emphasis::HemoglobinSettings;
  return {
      {"weights", [](H& s, const std::string& v) { SetArray(s.weights, "weights", v); }},
      {"offset", Scalar("offset", &H::offset)},
      {"scale", Scalar("scale", &H::scale)},
  };
}

Setters<emphasis::LinesSettings> LinesSetters() {
  using L = emphasis::LinesSettings;
  return {
      {"weights", [](L& s, const std::string& v) { SetArray(s.density.weights, "weights", v); }},
      {"analysisPixels", Scalar("analysisPixels", &L::analysisPixels)},
      {"sigmas",
       [](L& s, const std::string& v) {
         const std::vector<double> n = Numbers("sigmas", v);
         if (n.size() > s.sigmas.size()) throw std::runtime_error("--param sigmas: at most 6");
         for (std::size_t i = 0; i < n.size(); ++i) s.sigmas[i] = n[i];
         s.scaleCount = static_cast<int>(n.size());
       }},
      {"surround", Scalar("surround", &L::surround)},
      {"alongSamples",
       [](L& s, const std::string& v) {
         s.alongSamples = static_cast<int>(Number("alongSamples", v));
       }},
      {"alongSpacing", Scalar("alongSpacing", &L::alongSpacing)},
      {"beta", Scalar("beta", &L::beta)},
      {"side", Scalar("side", &L::side)},
      {"edgeGate", Scalar("edgeGate", &L::edgeGate)},
      {"contrastWeight", Scalar("contrastWeight", &L::contrastWeight)},
      {"contrastFloor", Scalar("contrastFloor", &L::contrastFloor)},
      {"skinLevel", Scalar("skinLevel", &L::skinLevel)},
      {"gain", Scalar("gain", &L::gain)},
  };
}

using Param = std::pair<std::string, std::string>;
using FieldMaker =
    std::function<std::unique_ptr<emphasis::Field>(const TBitmap&, const std::vector<Param>&)>;

// A method whose settings --param reaches: its keys, and its field with them applied.
struct Tunable {
  std::vector<std::string> keys;
  FieldMaker field;
};

template <class S, class Defaults, class Make>
Tunable MakeTunable(Setters<S> setters, Defaults defaults, Make make) {
  Tunable t;
  for (const auto& entry : setters) t.keys.push_back(entry.first);
  t.field = [setters, defaults, make](const TBitmap& bmp, const std::vector<Param>& params) {
    S s = defaults();
    for (const auto& [key, value] : params) {
      const auto it = setters.find(key);
      if (it == setters.end()) throw std::runtime_error("--param " + key + ": no such setting");
      it->second(s, value);
    }
    return make(bmp, s);
  };
  return t;
}

// A new method with settings adds its line here.
std::map<std::string, Tunable> TunableMethods() {
  std::map<std::string, Tunable> out;
  out["hemoglobin"] =
      MakeTunable(HemoglobinSetters(), emphasis::DefaultHemoglobin, emphasis::HemoglobinField);
  out["lines"] = MakeTunable(LinesSetters(), emphasis::DefaultLines, emphasis::LinesField);
  return out;
}

std::vector<std::uint16_t> ValuesFor(const TBitmap& bmp, EmphasisMethod method,
                                     const std::string& name, const std::vector<Param>& params,
                                     int threads) {
  CheckColorFor(bmp, method);
  if (params.empty()) return EmphasisValues(bmp, method, threads);
  const auto tunables = TunableMethods();
  const auto it = tunables.find(name);
  if (it == tunables.end()) throw std::runtime_error("the " + name + " method has no --param");
  return emphasis::ValuesOf(bmp, *it->second.field(bmp, params), threads);
}

void List() {
  const auto tunables = TunableMethods();
  for (const EmphasisMethodInfo& info : EmphasisMethods()) {
    std::printf("%s", info.name);
    const auto it = tunables.find(info.name);
    if (it != tunables.end()) {
      for (const std::string& key : it->second.keys) std::printf(" %s", key.c_str());
    }
    std::printf("\n");
  }
}

int Usage() {
  std::fprintf(stderr,
               "usage: emphasis_dump --method NAME [--param KEY=VALUE ...] [--threads N] IN... "
               "--out DIR\n       emphasis_dump --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name;
  std::vector<Param> params;
  std::vector<std::string> inputs;
  std::filesystem::path out;
  int threads = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--list") {
      List();
      return 0;
    } else if (arg == "--method" && i + 1 < argc) {
      name = argv[++i];
    } else if (arg == "--param" && i + 1 < argc) {
      const std::string kv = argv[++i];
      const std::size_t eq = kv.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      params.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      inputs.push_back(arg);
    }
  }
  const auto method = EmphasisMethodNamed(name);
  if (!method || out.empty() || inputs.empty()) {
    if (!name.empty() && !method)
      std::fprintf(stderr, "emphasis_dump: no method %s\n", name.c_str());
    return Usage();
  }
  int failed = 0;
  try {
    std::filesystem::create_directories(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "emphasis_dump: %s\n", e.what());
    return 1;
  }
  for (const std::string& in : inputs) {
    try {
      const Photo photo = LoadPhotoFile(in);
      const TBitmap& bmp = photo.bitmap;
      const auto values = ValuesFor(bmp, *method, name, params, threads);
      const auto path = out / (std::filesystem::path(in).stem().string() + ".png");
      phantom::WriteGrey16Png(path.string(), bmp.Width(), bmp.Height(), values);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "emphasis_dump: %s: %s\n", in.c_str(), e.what());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}

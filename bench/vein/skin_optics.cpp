#include "skin_optics.h"

#include <algorithm>
#include <cmath>

namespace venule::phantom {

namespace {

// Molar extinction coefficients, cm^-1 / (mol/L), 400 ... 700 nm every 10 nm: oxy- and
// deoxyhaemoglobin (Prahl, from Gratzer and Kollias).
constexpr std::array<double, kWavelengths> kHbO2 = {
    266232,  466840,  480360,  246072, 102580, 62816,   44480, 33209.2, 26629.2, 23684.4, 20932.8,
    20035.2, 24202.4, 39956.8, 53236,  43016,  32613.2, 44496, 50104,   14400.8, 3200,    1506,
    942,     610,     442,     368,    319.6,  294,     277.6, 276,     290};
constexpr std::array<double, kWavelengths> kHb = {
    223296, 303956,  407560,  528600,  413280,  103292,  23388.8, 16156.4,
    14550,  16684,   20862,   25773.6, 31589.6, 39036.4, 46592,   53412,
    53788,  45072,   37020,   28324.4, 14677.2, 9443.6,  6509.6,  5148.8,
    4345.2, 3750.12, 3226.56, 2795.12, 2407.92, 2051.96, 1794.28};

// 150 g/L of haemoglobin at 64500 g/mol, times ln(10) for the decadic coefficients.
constexpr double kBloodMolar = 2.303 * 150.0 / 64500.0;
// Saturation of the blood in a vein.
constexpr double kVenousSaturation = 0.7;
// Relative refractive index of skin, for the internal reflection at its surface.
constexpr double kRefractiveIndex = 1.4;

// Fitted to the Monte Carlo table (skin_optics.h): the share of light sent back by the
// epidermis alone, the scale of the dermis's diffuse reflectance, the length of blood that
// diffuse light probes (mm) and how much wider a vein must be per mm of depth.
constexpr double kShallow = 0.0118;
constexpr double kDermisReturn = 0.95;
constexpr double kProbedBloodMm = 0.70;
constexpr double kWidthPerDepth = 0.47;

double InternalReflection() {
  const double n = kRefractiveIndex;
  const double fdr = -1.440 / (n * n) + 0.710 / n + 0.668 + 0.0636 * n;
  return (1 + fdr) / (1 - fdr);
}

double EpidermisAbsorption(const Skin& skin, double nm) {
  return skin.melanin * MelaninAbsorption(nm) + (1 - skin.melanin) * BaselineAbsorption(nm);
}

double DermisAbsorption(const Skin& skin, double nm) {
  return skin.blood * BloodAbsorption(nm, skin.saturation) +
         (1 - skin.blood) * BaselineAbsorption(nm);
}

}  // namespace

double WavelengthNm(int i) { return 400.0 + 10.0 * i; }

double MelaninAbsorption(double nm) { return 6.6e11 * std::pow(nm, -3.33); }

double BaselineAbsorption(double nm) { return 0.244 + 85.3 * std::exp(-(nm - 154.0) / 66.2); }

double BloodAbsorption(double nm, double saturation) {
  const double at = (nm - 400.0) / 10.0;
  const int i = static_cast<int>(std::clamp(std::floor(at), 0.0, kWavelengths - 2.0));
  const double t = std::clamp(at - i, 0.0, 1.0);
  const auto lerp = [&](const std::array<double, kWavelengths>& e) {
    return e[static_cast<std::size_t>(i)] * (1 - t) + e[static_cast<std::size_t>(i + 1)] * t;
  };
  return kBloodMolar * (saturation * lerp(kHbO2) + (1 - saturation) * lerp(kHb));
}

double DermisScattering(double nm) { return 2e5 * std::pow(nm, -1.5) + 2e12 * std::pow(nm, -4.0); }

double DiffuseReflectance(double muA, double muSPrime) {
  const double albedo = muSPrime / (muA + muSPrime);
  const double root = std::sqrt(3 * (1 - albedo));
  return albedo / 2 * (1 + std::exp(-4.0 / 3.0 * InternalReflection() * root)) * std::exp(-root);
}

namespace {

// What comes back from the dermis (and can meet a vein), and from the epidermis alone.
Spectrum DermisPart(const Skin& skin) {
  Spectrum r{};
  for (int i = 0; i < kWavelengths; ++i) {
    const double nm = WavelengthNm(i);
    const double through = std::exp(-3 * EpidermisAbsorption(skin, nm) * skin.epidermisCm);
    r[static_cast<std::size_t>(i)] =
        through * kDermisReturn *
        DiffuseReflectance(DermisAbsorption(skin, nm), DermisScattering(nm));
  }
  return r;
}

Spectrum EpidermisPart(const Skin& skin) {
  Spectrum r{};
  for (int i = 0; i < kWavelengths; ++i) {
    const double nm = WavelengthNm(i);
    r[static_cast<std::size_t>(i)] =
        kShallow * std::exp(-0.5 * EpidermisAbsorption(skin, nm) * skin.epidermisCm);
  }
  return r;
}

}  // namespace

Spectrum Reflectance(const Skin& skin) {
  Spectrum r = DermisPart(skin);
  const Spectrum e = EpidermisPart(skin);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] += e[i];
  return r;
}

Spectrum PenetrationDepthMm(const Skin& skin) {
  Spectrum d{};
  for (int i = 0; i < kWavelengths; ++i) {
    const double nm = WavelengthNm(i);
    const double muA = DermisAbsorption(skin, nm);
    d[static_cast<std::size_t>(i)] = 10.0 / std::sqrt(3 * muA * (muA + DermisScattering(nm)));
  }
  return d;
}

Rgb Band(const Spectrum& s, const Camera& camera) {
  Rgb out{};
  for (std::size_t c = 0; c < 3; ++c) {
    double sum = 0;
    double weights = 0;
    for (int i = 0; i < kWavelengths; ++i) {
      const double z = (WavelengthNm(i) - camera.centreNm[c]) / camera.widthNm[c];
      const double w = std::exp(-0.5 * z * z);
      sum += w * s[static_cast<std::size_t>(i)];
      weights += w;
    }
    out[c] = sum / weights;
  }
  return out;
}

Rgb VeinContrast(const Skin& skin, double depthMm, double diameterMm, const Camera& camera) {
  const Spectrum dermis = DermisPart(skin);
  const Spectrum delta = PenetrationDepthMm(skin);
  const double share = diameterMm / (diameterMm + kWidthPerDepth * depthMm);
  Spectrum lost{};
  for (int i = 0; i < kWavelengths; ++i) {
    const auto k = static_cast<std::size_t>(i);
    const double blood = BloodAbsorption(WavelengthNm(i), kVenousSaturation) / 10.0;  // mm^-1
    lost[k] = dermis[k] * (1 - std::exp(-blood * kProbedBloodMm)) * share *
              std::exp(-2 * depthMm / delta[k]);
  }
  const Rgb taken = Band(lost, camera);
  const Rgb all = Band(Reflectance(skin), camera);
  return {taken[0] / all[0], taken[1] / all[1], taken[2] / all[2]};
}

double VeinProfileFwhmMm(double depthMm, double diameterMm) {
  // Fitted to the Monte Carlo table's red profiles within 9 %.
  return std::hypot(0.583 * diameterMm, 1.227 + 1.243 * depthMm);
}

}  // namespace venule::phantom

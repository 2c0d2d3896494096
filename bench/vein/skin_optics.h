// The optics behind the phantom photos: how much light of each wavelength a patch of skin
// sends back, and how much of it a vein below the patch takes away, integrated over rough
// camera red, green and blue bands.
//
// Model (every constant with its source):
// - Two layers. An epidermis of thickness t that only absorbs, crossed once on the way in
//   and once on the way out (transmission exp(-mu_a,epi t) each way), over a semi-infinite
//   dermis whose total diffuse reflectance is the diffusion-theory (dipole) result of
//   T. J. Farrell, M. S. Patterson, B. C. Wilson, "A diffusion theory model of spatially
//   resolved, steady-state diffuse reflectance...", Med. Phys. 19(4), 1992 (also H. W. Jensen
//   et al., "A practical model for subsurface light transport", SIGGRAPH 2001, total diffuse
//   reflectance): R_d = a'/2 (1 + exp(-4/3 A sqrt(3(1 - a')))) exp(-sqrt(3(1 - a'))), with
//   the reduced albedo a' = mu_s' / (mu_a + mu_s') and the internal-reflection parameter
//   A = (1 + F_dr) / (1 - F_dr), F_dr = -1.440/n^2 + 0.710/n + 0.668 + 0.0636 n (Groenhuis
//   et al., Appl. Opt. 22, 1983) at n = 1.4.
// - Absorption and scattering from S. L. Jacques, "Skin optics", Oregon Medical Laser Center
//   News, January 1998 (omlc.org/news/jan98/skinoptics.html):
//     melanosomes      mu_a,mel = 6.6e11 lambda^-3.33 cm^-1 (lambda in nm)
//     baseline skin    mu_a,base = 0.244 + 85.3 exp(-(lambda - 154) / 66.2) cm^-1
//     epidermis        mu_a,epi = f_mel mu_a,mel + (1 - f_mel) mu_a,base
//     dermis           mu_a,derm = f_blood mu_a,blood + (1 - f_blood) mu_a,base
//     dermis scatter   mu_s' = 2e5 lambda^-1.5 + 2e12 lambda^-4 cm^-1
// - Blood: mu_a,blood = 2.303 (150 g/L / 64500 g/mol) (S eps_HbO2 + (1 - S) eps_Hb), with the
//   molar extinction coefficients eps of S. Prahl's table compiled from W. B. Gratzer and
//   N. Kollias (omlc.org/spectra/hemoglobin/summary.html), every 10 nm from 400 to 700 nm.
// - A vein: a cylinder of blood (saturation 0.7) whose top lies `depth` below the surface.
//   Diffuse light reaching that depth falls as exp(-depth / delta), delta = 1 / sqrt(3 mu_a
//   (mu_a + mu_s')) the penetration depth of the dermis (diffusion theory), and what it
//   probes there must come back the same way; so the vein takes away the fraction
//   (1 - exp(-mu_a,blood L)) exp(-2 depth / delta) of the light, L being the length of blood
//   along the line of sight (the chord of the cylinder). This first-order estimate is ours;
//   it gives the picture of A. Kienle et al., "Why do veins appear blue?", Appl. Opt. 35(7),
//   1996: red is taken from the deepest veins, blue hardly at all.
// - Camera bands: Gaussian sensitivities centred at 605 (red), 540 (green) and 460 nm (blue),
//   30, 30 and 25 nm wide (standard deviation): rough shapes of a consumer camera's filters,
//   sampled every 10 nm from 400 to 700 nm under light of equal energy per wavelength.
//
// Non-goals: polarisation, angle-dependent surface reflection, fluorescence, the hypodermis
// and the lateral blurring of a vein's shadow (the phantom generator blurs it by its depth).
#pragma once

#include <array>

namespace venule::phantom {

// 400, 410, ..., 700 nm.
inline constexpr int kWavelengths = 31;
using Spectrum = std::array<double, kWavelengths>;
double WavelengthNm(int i);

// Linear camera values, red, green, blue; white (reflectance 1 everywhere) gives 1, 1, 1.
using Rgb = std::array<double, 3>;

struct Skin {
  double melanin = 0.03;       // volume fraction of melanosomes in the epidermis
  double epidermisCm = 0.008;  // epidermis thickness
  double blood = 0.01;         // volume fraction of blood in the dermis
  double saturation = 0.75;    // oxygen saturation of the dermis's blood
};

// Absorption and scattering coefficients, cm^-1.
double MelaninAbsorption(double nm);
double BaselineAbsorption(double nm);
double BloodAbsorption(double nm, double saturation);
double DermisScattering(double nm);
// Total diffuse reflectance of a semi-infinite scattering medium (Farrell et al. 1992).
double DiffuseReflectance(double muA, double muSPrime);

// The skin's diffuse reflectance per wavelength.
Spectrum Reflectance(const Skin& skin);
// Penetration depth of the dermis per wavelength, in mm.
Spectrum PenetrationDepthMm(const Skin& skin);
// A spectrum integrated over the three camera bands, relative to white.
Rgb Band(const Spectrum& s);

// The fraction of each band's light that the skin above a vein still sends back: `depthMm`
// from the surface to the vein's top, `chordMm` of blood along the line of sight (0 gives
// 1, 1, 1).
Rgb VeinTransmission(const Skin& skin, double depthMm, double chordMm);

}  // namespace venule::phantom

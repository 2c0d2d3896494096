// The optics behind the phantom photos: how much light of each wavelength a patch of skin
// sends back, and how much of it a vein below the patch takes away, integrated over rough
// camera red, green and blue bands.
//
// Model (every constant with its source, or marked as fitted):
// - Two layers. An epidermis of thickness t that only absorbs, over a semi-infinite dermis
//   whose total diffuse reflectance is the diffusion-theory (dipole) result of T. J. Farrell,
//   M. S. Patterson, B. C. Wilson, "A diffusion theory model of spatially resolved,
//   steady-state diffuse reflectance...", Med. Phys. 19(4), 1992 (also H. W. Jensen et al.,
//   "A practical model for subsurface light transport", SIGGRAPH 2001, total diffuse
//   reflectance): R_d = a'/2 (1 + exp(-4/3 A sqrt(3(1 - a')))) exp(-sqrt(3(1 - a'))), with
//   the reduced albedo a' = mu_s' / (mu_a + mu_s') and the internal-reflection parameter
//   A = (1 + F_dr) / (1 - F_dr), F_dr = -1.440/n^2 + 0.710/n + 0.668 + 0.0636 n (Groenhuis
//   et al., Appl. Opt. 22, 1983) at n = 1.4.
//   Light crosses the epidermis once straight on the way in and leaves it diffusely, along
//   twice that path on average: exp(-3 mu_a,epi t) in all. A fraction kShallow of the light
//   comes back from the epidermis itself, through half its thickness, and never meets a vein;
//   with much melanin that part is a larger share of what the camera sees, so the veins'
//   contrast falls with melanin, most in blue. The dermis's R_d is scaled by kDermisReturn.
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
// - A vein: a cylinder of blood (saturation 0.7) of diameter D whose top lies z below the
//   surface. Above its centre it takes away the fraction
//     (1 - exp(-mu_a,blood l)) D / (D + k z) exp(-2 z / delta)
//   of the light that reached the dermis, delta = 1 / sqrt(3 mu_a (mu_a + mu_s')) being the
//   dermis's penetration depth (diffusion theory: light that probes depth z must come back
//   the same way). Diffuse light enters the vein only a short way, l, so a wide vein is
//   hardly darker than a narrow one, and a deep vein must be wider to fill the same share of
//   the light's paths (k). Across the vein the loss falls off as a Gaussian of full width at
//   half maximum sqrt((a D)^2 + (b + c z)^2). kShallow, kDermisReturn, l, k, a, b, c are
//   fitted to the Monte Carlo table of a vein under an 80 um epidermis in
//   ../shared/vein-optics.md (photon walks, MCML-style); the fit gives its red and blue
//   contrast within 20 % wherever the contrast is above 0.5 % (phantom_test checks cells),
//   and its skin within 15 % (light) and 25 % (dark) per band. Kienle et al., "Why do veins
//   appear blue?", Appl. Opt. 35(7), 1996, give the same picture: red is taken from the
//   deepest veins, blue hardly at all.
// - Camera bands: Gaussian sensitivities, by default centred at 605 (red), 540 (green) and
//   460 nm (blue), 30, 30 and 25 nm wide (standard deviation): rough shapes of a consumer
//   camera's filters, sampled every 10 nm from 400 to 700 nm under light of equal energy
//   per wavelength. Other cameras shift and widen them (Camera).
//
// Non-goals: polarisation, angle-dependent surface reflection, fluorescence, the hypodermis.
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
// A camera's three filters: centre and standard deviation in nm, red, green, blue.
struct Camera {
  std::array<double, 3> centreNm{605, 540, 460};
  std::array<double, 3> widthNm{30, 30, 25};
};

// A spectrum integrated over the three camera bands, relative to white.
Rgb Band(const Spectrum& s, const Camera& camera = {});

// The fraction of each band's light that a vein of `diameterMm` takes away above its
// centre line, its top `depthMm` below the surface.
Rgb VeinContrast(const Skin& skin, double depthMm, double diameterMm, const Camera& camera = {});
// Full width at half maximum of that loss across the vein, in mm.
double VeinProfileFwhmMm(double depthMm, double diameterMm);

}  // namespace venule::phantom

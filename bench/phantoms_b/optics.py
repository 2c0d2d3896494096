"""Vein contrast and skin reflectance for family B phantoms.

The numbers are a least-squares fit, in log space, to a Monte Carlo simulation of light in skin
(an 80 um epidermis with melanin over a dermis with 1 % blood, a deoxygenated vein of diameter D
whose top lies at depth d, Gaussian camera bands at 605, 540 and 460 nm). The fit has a handful
of smooth terms per band, so it interpolates between the simulated cells without reproducing
their noise; test_contrast.py holds it to the simulation's cells.
"""

import functools

import numpy as np
from scipy.ndimage import gaussian_filter1d

BANDS_NM = (605.0, 540.0, 460.0)

# melanin %, vein diameter mm, depth to the vein's top mm, contrast % red, green, blue,
# red full width at half maximum mm.
MONTE_CARLO = np.array([
    [2, 1, 0.5, 25.59, 14.76, 7.79, 1.9], [2, 1, 1, 9.38, 2.82, 0.85, 2.6],
    [2, 1, 2, 1.86, 0.25, 0.02, 3.8], [2, 1, 3, 0.46, 0.05, 0.00, 4.8],
    [2, 2, 0.5, 31.39, 17.39, 9.09, 2.3], [2, 2, 1, 12.07, 3.49, 1.05, 3.0],
    [2, 2, 2, 2.53, 0.33, 0.02, 4.1], [2, 2, 3, 0.64, 0.06, 0.00, 5.2],
    [2, 4, 0.5, 35.24, 19.46, 10.17, 2.9], [2, 4, 1, 14.23, 4.10, 1.24, 3.5],
    [2, 4, 2, 3.11, 0.40, 0.03, 4.7], [2, 4, 3, 0.81, 0.08, 0.00, 5.5],
    [22, 1, 0.5, 23.52, 13.66, 4.53, 1.8], [22, 1, 1, 8.45, 2.89, 0.53, 2.5],
    [22, 1, 2, 1.65, 0.31, 0.01, 3.7], [22, 1, 3, 0.42, 0.06, 0.00, 4.8],
    [22, 2, 0.5, 28.84, 16.04, 5.21, 2.2], [22, 2, 1, 10.90, 3.57, 0.66, 2.8],
    [22, 2, 2, 2.25, 0.41, 0.01, 4.1], [22, 2, 3, 0.58, 0.08, 0.00, 4.8],
    [22, 4, 0.5, 32.12, 17.76, 5.77, 2.8], [22, 4, 1, 12.79, 4.17, 0.77, 3.4],
    [22, 4, 2, 2.77, 0.50, 0.02, 4.4], [22, 4, 3, 0.74, 0.10, 0.00, 5.3],
])

# Skin far from veins, linear reflectance per band, at 2 % and 22 % melanin (same simulation).
SKIN_AT_2 = np.array([0.342, 0.249, 0.228])
SKIN_AT_22 = np.array([0.067, 0.030, 0.014])

# Diameter over which the contrast saturates, per band, chosen by a search over the fit's error.
_SATURATION_MM = (1.6, 1.4, 2.5)
# The diffuse light's lateral spread under the skin: a Gaussian of this sigma (mm) at the vein's
# depth d is sigma0 + sigma1 * d; chosen so the red profile's width matches the simulation.
SPREAD_SIGMA0_MM = 0.50
SPREAD_SIGMA1 = 0.55
_FIT_DEPTH_MM = (0.3, 3.0)


def _basis(m, D, d, band):
    s = np.log(-np.expm1(-np.maximum(D, 1e-4) / _SATURATION_MM[band]))
    one = np.ones_like(d)
    return np.stack([one, d, np.log(d), s, s * d, m * one, m * d, m * d * d], -1)


@functools.lru_cache(maxsize=None)
def _coefficients(band):
    t = MONTE_CARLO
    y = t[:, 3 + band]
    # Blue cells below 0.1 % carry two digits at most; they steer the fit's tail only lightly.
    keep = y >= (0.01 if band == 2 else 0.05)
    weight = np.where((band == 2) & (y < 0.1), 0.3, 1.0)[keep]
    X = _basis(t[keep, 0] / 100, t[keep, 1], t[keep, 2], band)
    c, *_ = np.linalg.lstsq(X * weight[:, None], np.log(y[keep] / 100) * weight, rcond=None)
    return c


def vein_contrast(band, melanin, diameter_mm, depth_mm):
    """Drop of linear reflectance at the centre of a vein against skin far from it (0..1)."""
    c = _coefficients(band)
    d = np.asarray(depth_mm, dtype=float)
    lo, hi = _FIT_DEPTH_MM
    dc = np.clip(d, lo, hi)
    m = np.asarray(melanin, dtype=float)
    v = _basis(m, np.asarray(diameter_mm, dtype=float), dc, band) @ c
    # Past the simulated depths the contrast keeps falling at the rate it has at 3 mm.
    step = 0.05
    slope = (_basis(m, np.asarray(1.0), np.asarray(hi), band) @ c
             - _basis(m, np.asarray(1.0), np.asarray(hi - step), band) @ c) / step
    v = v + np.where(d > hi, slope * (d - hi), 0.0)
    return np.exp(v)


def skin_reflectance(melanin):
    """Linear reflectance per band of skin far from veins; melanin (0..1) as the epidermis's
    volume fraction. Beer-Lambert through the epidermis makes the log of the reflectance linear
    in melanin, so the two simulated skins fix it."""
    m = np.asarray(melanin)
    dtype = np.float32 if m.dtype == np.float32 else np.float64
    k = (np.log(SKIN_AT_2 / SKIN_AT_22) / 0.20).astype(dtype)
    return SKIN_AT_2.astype(dtype) * np.exp(-k * (m[..., None].astype(dtype) - dtype(0.02)))


@functools.lru_cache(maxsize=256)
def _profile_cached(band, melanin, diameter_mm, depth_mm, step_mm):
    r = diameter_mm / 2
    sigma = SPREAD_SIGMA0_MM + SPREAD_SIGMA1 * depth_mm
    reach = r + 5 * sigma + 1.0
    x = np.arange(0.0, reach + step_mm, step_mm)
    xs = np.concatenate([-x[:0:-1], x])
    chord = np.sqrt(np.clip(1 - (xs / r) ** 2, 0, 1))
    # Off the centre the blood column is thinner and its top lies deeper.
    local = np.where(chord > 0,
                     vein_contrast(band, melanin, 2 * r * chord, depth_mm + r * (1 - chord)), 0.0)
    p = gaussian_filter1d(local, sigma / step_mm, mode="constant")
    p = p[len(x) - 1:]
    p = p / p[0]
    return x, p


def lateral_profile(band, melanin, diameter_mm, depth_mm, step_mm=0.01):
    """Contrast across a vein relative to its centre: (distance from the centreline mm, 0..1)."""
    return _profile_cached(int(band), round(float(melanin), 4), round(float(diameter_mm), 3),
                           round(float(depth_mm), 3), step_mm)


def profile_fwhm(band, melanin, diameter_mm, depth_mm):
    x, p = lateral_profile(band, melanin, diameter_mm, depth_mm, step_mm=0.005)
    return 2 * np.interp(0.5, p[::-1], x[::-1])

#!/usr/bin/python3
"""Family B's vein contrast against the Monte Carlo simulation it is built on.

The simulated cells are typed in here from the simulation's table, apart from the copy the
model is fitted to, so a change of the fit, the profile or the renderer shows as a miss.
"""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import generate  # noqa: E402
import optics  # noqa: E402

# melanin, diameter mm, depth mm -> contrast % red, green, blue; red FWHM mm
CELLS = {
    (0.02, 1, 0.5): (25.59, 14.76, 7.79, 1.9), (0.02, 2, 0.5): (31.39, 17.39, 9.09, 2.3),
    (0.02, 4, 0.5): (35.24, 19.46, 10.17, 2.9), (0.02, 1, 1): (9.38, 2.82, 0.85, 2.6),
    (0.02, 2, 1): (12.07, 3.49, 1.05, 3.0), (0.02, 4, 1): (14.23, 4.10, 1.24, 3.5),
    (0.02, 1, 2): (1.86, 0.25, 0.02, 3.8), (0.02, 2, 2): (2.53, 0.33, 0.02, 4.1),
    (0.02, 4, 2): (3.11, 0.40, 0.03, 4.7), (0.02, 2, 3): (0.64, 0.06, 0.00, 5.2),
    (0.22, 1, 0.5): (23.52, 13.66, 4.53, 1.8), (0.22, 2, 0.5): (28.84, 16.04, 5.21, 2.2),
    (0.22, 4, 0.5): (32.12, 17.76, 5.77, 2.8), (0.22, 1, 1): (8.45, 2.89, 0.53, 2.5),
    (0.22, 2, 1): (10.90, 3.57, 0.66, 2.8), (0.22, 4, 1): (12.79, 4.17, 0.77, 3.4),
    (0.22, 1, 2): (1.65, 0.31, 0.01, 3.7), (0.22, 2, 2): (2.25, 0.41, 0.01, 4.1),
    (0.22, 4, 2): (2.77, 0.50, 0.02, 4.4), (0.22, 4, 3): (0.74, 0.10, 0.00, 5.3),
}
SKIN = {0.02: (0.342, 0.249, 0.228), 0.22: (0.067, 0.030, 0.014)}
TOLERANCE = 0.20
# The table gives two decimals: a cell of 0.01 % may be anything from 0.005 % to 0.015 %.
ROUNDING = 0.005


class ModelAgainstTable(unittest.TestCase):
    def test_centre_contrast_per_band(self):
        for (m, D, d), row in CELLS.items():
            for band in range(3):
                want = row[band]
                got = 100 * float(optics.vein_contrast(band, m, D, d))
                with self.subTest(melanin=m, diameter=D, depth=d, band="RGB"[band]):
                    self.assertLessEqual(abs(got - want), max(TOLERANCE * want, ROUNDING),
                                         f"model {got:.3f} %, simulation {want} %")

    def test_red_profile_width(self):
        for (m, D, d), row in CELLS.items():
            got = optics.profile_fwhm(0, m, D, d)
            with self.subTest(melanin=m, diameter=D, depth=d):
                self.assertLessEqual(abs(got - row[3]), TOLERANCE * row[3],
                                     f"profile {got:.2f} mm wide, simulation {row[3]} mm")

    def test_profile_is_one_at_the_centre_and_falls_to_zero(self):
        for band in range(3):
            x, p = optics.lateral_profile(band, 0.1, 2.5, 1.5)
            self.assertAlmostEqual(p[0], 1.0, places=6)
            self.assertTrue(np.all(np.diff(p) <= 1e-9), "the profile rises away from the vein")
            self.assertLess(p[-1], 1e-3)


def _photo(px_per_mm, melanin, depth_mm, index, plain, **look):
    p = {"index": index, "px_per_mm": px_per_mm, "melanin": melanin, "depth_mm": depth_mm,
         "camera": 0, "size": (480, 400)}
    return generate.make_photo(p, 7, None, plain=plain, keep_clean=True, look_overrides=look)[1]


def _centre_pixels(layers, D):
    """Pixels on the centreline of veins of diameter D, away from veins of other diameters."""
    d = layers.distances[D]
    sel = (d <= 0.35) & layers.skin
    for other, od in layers.distances.items():
        if other != D:
            sel &= od > (other + D) * 2 * layers_px(layers)
    return sel


def layers_px(layers):
    return layers.extras["px_per_mm"]


class RenderedPixels(unittest.TestCase):
    """The phantom's own pixels, in linear radiance before the camera."""

    CASES = [(3.0, 0.02, 0.5, 1), (30.0, 0.02, 1.0, 2), (8.0, 0.22, 0.5, 3), (12.0, 0.12, 2.0, 4),
             (5.0, 0.22, 1.0, 5), (22.0, 0.05, 0.7, 6)]

    def _check_centres(self, layers, ratio, melanin, depth, tolerance):
        checked = 0
        for D in layers.distances:
            sel = _centre_pixels(layers, D)
            if sel.sum() < 15:
                continue
            for band in range(3):
                want = float(optics.vein_contrast(band, melanin, D, depth))
                got = 1 - float(np.median(ratio[band][sel]))
                with self.subTest(diameter=D, band="RGB"[band]):
                    self.assertLessEqual(abs(got - want), max(tolerance * want, 2e-4),
                                         f"pixels {100 * got:.2f} %, model {100 * want:.2f} %")
            checked += 1
        self.assertGreater(checked, 0, "no vein centre in the view")

    def test_plain_skin_and_vein_centre_against_table(self):
        for px, m, d, i in self.CASES:
            with self.subTest(px_per_mm=px, melanin=m, depth=d):
                L = _photo(px, m, d, i, plain=True)
                L.extras["px_per_mm"] = px
                far = L.label == 1
                self.assertGreater(far.sum(), 100)
                skin = np.median(L.radiance[:, far], axis=1)
                if m in SKIN:
                    np.testing.assert_allclose(skin, SKIN[m], rtol=0.03)
                ratio = L.radiance / np.median(L.radiance[:, far], axis=1)[:, None, None]
                self._check_centres(L, ratio, m, d, 0.05)

    def test_full_scene_vein_centre_against_model(self):
        # Shading, texture and inks change both renderings alike and their ratio leaves the
        # veins' share. Light reflected at the surface carries no vein (on dark skin it rivals
        # the blue that comes back from below), so it is off here; hair may dilute a little.
        for px, m, d, i in self.CASES:
            with self.subTest(px_per_mm=px, melanin=m, depth=d):
                L = _photo(px, m, d, i, plain=False, spec_k=0.0)
                L.extras["px_per_mm"] = px
                ratio = L.radiance / np.maximum(L.radiance_no_veins, 1e-9)
                self._check_centres(L, ratio, m, d, 0.10)


if __name__ == "__main__":
    unittest.main(verbosity=1)

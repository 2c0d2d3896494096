#!/usr/bin/python3
"""generate.py --quick: the phantom folder format, and the same set again for the same seed."""

import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
KEYS = {"family": str, "px_per_mm": float, "melanin": float, "depth_mm": float,
        "diameters_mm": list, "camera": str, "format": str, "quality": int}


def generate(out, *args):
    subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), "--out", out, "--quick",
                    *args], check=True, stdout=subprocess.DEVNULL)


def digest(folder):
    h = hashlib.sha256()
    for p in sorted(glob.glob(os.path.join(folder, "*"))):
        h.update(os.path.basename(p).encode())
        with open(p, "rb") as f:
            h.update(f.read())
    return h.hexdigest()


def read_json(path):
    with open(path) as f:
        return json.load(f)


def photo_size(path, tmp):
    if path.endswith(".heic"):
        png = os.path.join(tmp, "decoded.png")
        subprocess.run(["heif-convert", path, png], check=True, stdout=subprocess.DEVNULL)
        path = png
    with Image.open(path) as im:
        return im.size


class QuickSet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.a = os.path.join(cls.tmp.name, "a")
        generate(cls.a, "--seed", "11")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_photo_has_its_mask_and_description(self):
        metas = sorted(glob.glob(os.path.join(self.a, "*.json")))
        self.assertEqual(len(metas), 6)
        for m in metas:
            stem = m[:-len(".json")]
            with self.subTest(photo=os.path.basename(stem)):
                meta = read_json(m)
                for k, t in KEYS.items():
                    self.assertIsInstance(meta[k], t, k)
                self.assertEqual(meta["family"], "B")
                ext = {"jpeg": ".jpg", "heic": ".heic"}[meta["format"]]
                self.assertTrue(os.path.exists(stem + ext))
                self.assertTrue(0.02 <= meta["melanin"] <= 0.22)
                self.assertTrue(0.5 <= meta["depth_mm"] <= 3.0)
                self.assertTrue(meta["diameters_mm"], "a photo without a scored vein")
                self.assertTrue(all(1.0 <= d <= 4.0 for d in meta["diameters_mm"]))
                with Image.open(stem + ".mask.png") as im:
                    self.assertEqual(im.mode, "L")
                    mask = np.array(im)
                self.assertEqual(photo_size(stem + ext, self.tmp.name), mask.shape[::-1])
                self.assertTrue(set(np.unique(mask)) <= {0, 1, 2, 3, 255})
                self.assertIn(3, mask)

    def test_the_seed_fixes_the_set(self):
        b = os.path.join(self.tmp.name, "b")
        c = os.path.join(self.tmp.name, "c")
        generate(b, "--seed", "11", "--jobs", "2")
        generate(c, "--seed", "12")
        self.assertEqual(digest(self.a), digest(b))
        self.assertNotEqual(digest(self.a), digest(c))

    def test_resolutions_are_taken_from_the_list(self):
        d = os.path.join(self.tmp.name, "d")
        generate(d, "--count", "2", "--px-per-mm", "4,25")
        got = sorted(read_json(p)["px_per_mm"] for p in glob.glob(os.path.join(d, "*.json")))
        self.assertAlmostEqual(got[0], 4, delta=0.25)
        self.assertAlmostEqual(got[1], 25, delta=1.3)


if __name__ == "__main__":
    unittest.main(verbosity=1)

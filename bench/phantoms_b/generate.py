#!/usr/bin/python3
"""Family B phantom photos: skin with known veins, for measuring how emphasis generalises.

  generate.py --out DIR [--count N] [--seed S] [--quick] [--px-per-mm LIST] [--jobs J]

Writes NAME.jpg or NAME.heic, NAME.mask.png and NAME.json per photo. The set is a function of
(count, seed, px-per-mm list) only: each photo draws from its own generator seeded by the set's
seed and its index, so --jobs changes nothing but the time taken.
"""

import argparse
import json
import multiprocessing
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import camera  # noqa: E402
import render  # noqa: E402
import world as worlds  # noqa: E402

FAMILY = "B"
DEFAULT_PX_PER_MM = (3, 4, 5, 6, 8, 10, 12, 15, 18, 22, 26, 30)
MELANIN_BINS = ((0.02, 0.05), (0.05, 0.09), (0.09, 0.14), (0.14, 0.22))
SIZES = ((1280, 960), (960, 1280), (1400, 1050), (1440, 810), (1152, 1152), (1024, 768))
QUICK_SIZES = ((320, 240), (240, 320), (288, 288))


def plan(count, seed, px_list, quick):
    """Stratified draws of the parameters that the benchmark bins by, one dict per photo."""
    rng = np.random.default_rng([seed, 0xB])
    px = np.array([px_list[i % len(px_list)] for i in range(count)], float)
    mel_bin = rng.permutation(np.arange(count) % len(MELANIN_BINS))
    depth_slot = rng.permutation(count)
    cams = rng.permutation(np.arange(count) % len(camera.CAMERAS))
    out = []
    for i in range(count):
        lo, hi = MELANIN_BINS[mel_bin[i]]
        out.append({
            "index": i,
            "px_per_mm": float(round(px[i] * rng.uniform(0.95, 1.05), 3)),
            "melanin": float(round(rng.uniform(lo, hi), 4)),
            "depth_mm": float(round(0.5 + 2.5 * (depth_slot[i] + rng.random()) / count, 3)),
            "camera": int(cams[i]),
            "size": (QUICK_SIZES if quick else SIZES)[rng.integers(0, 3 if quick else len(SIZES))],
        })
    return out


def draw_look(rng, p, scene):
    elev = np.radians(rng.uniform(35, 75))
    az = rng.uniform(0, 2 * np.pi)
    light = np.array([np.cos(elev) * np.cos(az), np.cos(elev) * np.sin(az), np.sin(elev)])
    light_skin = p["melanin"] < 0.08
    dark_hair = rng.random() < (0.75 if light_skin else 0.97)
    return {
        "light": light,
        "ambient": rng.uniform(0.25, 0.55),
        "spec_k": rng.uniform(0.0, 0.06) * (rng.random() < 0.8),
        "spec_p": rng.uniform(6, 40),
        "relief": rng.uniform(0.5, 1.5),
        "freckles_cm2": rng.uniform(0, 1.5) * (rng.random() < 0.5) * (1 if light_skin else 0.15),
        "tattoo": rng.random() < 0.2,
        "marker": rng.random() < 0.2,
        "background": rng.choice(list(render.BACKGROUNDS)),
        "shadow": rng.uniform(0.15, 0.5),
        "hair_cm2": rng.uniform(0, 25 if scene == "forearm" else 8) * (rng.random() < 0.8),
        "hair_colour": (0.045, 0.035, 0.03) if dark_hair else (0.30, 0.22, 0.14),
        "hotspot": tuple(rng.uniform(-0.2, 1.2, 2)),
        "falloff": rng.uniform(0.1, 1.0),
        "vignette": rng.uniform(0.05, 0.3),
    }


def draw_diameters(rng):
    trunk = rng.uniform(1.8, 4.0)
    branch = rng.uniform(1.0, min(trunk, 2.6))
    ds = [trunk, branch]
    if rng.random() < 0.5:
        ds.insert(1, rng.uniform(branch, trunk))
    return [round(float(d), 1) for d in ds]


def placement(rng, world, size, px_per_mm):
    """World-to-pixel affine of a view that holds skin and at least one vein."""
    w, h = size
    view_mm = max(w, h) / px_per_mm
    best = None
    for attempt in range(30):
        theta = rng.uniform(0, 2 * np.pi)
        R = np.array([[np.cos(theta), -np.sin(theta)], [np.sin(theta), np.cos(theta)]])
        if rng.random() < 0.5:
            R = R @ np.diag([-1.0, 1.0])  # the other hand
        if view_mm > 150:
            c = world.axis_points[rng.integers(len(world.axis_points))] * rng.uniform(0.3, 1.0)
        else:
            v = world.veins[rng.integers(len(world.veins))]
            c = v.points[rng.integers(len(v.points))] + rng.normal(0, 0.2 * view_mm, 2)
        L = px_per_mm * R
        A = np.hstack([L, (np.array([w / 2, h / 2]) - L @ c)[:, None]])
        score = _view_score(world, A, size, px_per_mm)
        if best is None or score > best[0]:
            best = (score, A)
        if score >= 1.0:
            break
    return best[1]


def _view_score(world, A, size, px_per_mm):
    """1 or more when the view is at least 35 % skin and a vein runs 3 diameters through it."""
    w, h = size
    k = 64 / max(w, h)
    small = (int(h * k) + 1, int(w * k) + 1)
    skin = render.fill(small, world.polygons, A, scale=k) >= 0.5
    frac = skin.mean()
    run = 0.0
    for v in world.veins:
        p = render.to_pixels(v.points, A) * k
        ij = np.round(p).astype(int)
        ok = (ij[:, 0] >= 1) & (ij[:, 0] < small[1] - 1) & (ij[:, 1] >= 1) & (ij[:, 1] < small[0] - 1)
        ok[ok] = skin[ij[ok, 1], ij[ok, 0]]
        step = np.linalg.norm(np.diff(v.points, axis=0), axis=1).mean()
        run = max(run, ok.sum() * step / (3 * v.width_mm))
    return min(frac / 0.35, 1.0) * min(run, 1.0) + 0.001 * run


def make_photo(p, seed, out_dir, plain=False, keep_clean=False, look_overrides=None):
    """Renders photo p; returns its name and, for checks, the rendered layers."""
    rng = np.random.default_rng([seed, p["index"], 0xB])
    scene = "hand" if rng.random() < 0.55 else "forearm"
    diameters = draw_diameters(rng)
    world = (worlds.hand_world if scene == "hand" else worlds.forearm_world)(rng, diameters)
    size = tuple(p["size"])
    A = placement(rng, world, size, p["px_per_mm"])
    look = draw_look(rng, p, scene)
    look["plain"] = plain
    look.update(look_overrides or {})
    shape = (size[1], size[0])
    layers = render.compose(rng, world, A, shape, p["px_per_mm"], p["melanin"], p["depth_mm"],
                            look, keep_clean=keep_clean)
    cam = camera.CAMERAS[p["camera"]]
    T = float(rng.uniform(3200, 6500))
    T_bal = float(T + rng.choice([-1, 1]) * rng.uniform(100, 600))
    fmt, (qlo, qhi) = cam.formats
    quality = int(rng.integers(qlo, qhi + 1))
    name = f"b{p['index']:03d}"
    if out_dir is None:
        return name, layers
    rgb = camera.develop(rng, layers.radiance, cam, T, T_bal, float(rng.normal(0, 0.3)), layers.skin)
    camera.encode(rgb, os.path.join(out_dir, name), fmt, quality)
    cv2.imwrite(os.path.join(out_dir, name + ".mask.png"), layers.label)
    meta = {
        "family": FAMILY, "px_per_mm": p["px_per_mm"], "melanin": p["melanin"],
        "depth_mm": p["depth_mm"], "diameters_mm": layers.diameters_mm, "camera": cam.name,
        "format": fmt, "quality": quality, "scene": scene, "seed": seed,
        "view_mm": [round(size[0] / p["px_per_mm"], 1), round(size[1] / p["px_per_mm"], 1)],
        "illuminant_K": round(T), "balanced_for_K": round(T_bal),
        "skin_fraction": round(float(layers.skin.mean()), 3),
        **layers.extras,
    }
    with open(os.path.join(out_dir, name + ".json"), "w") as f:
        json.dump(meta, f, indent=1)
    return name, None


def _job(args):
    p, seed, out = args
    return make_photo(p, seed, out)[0]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--count", type=int)
    ap.add_argument("--seed", type=int, default=2027)
    ap.add_argument("--quick", action="store_true", help="six small photos in a few seconds")
    ap.add_argument("--px-per-mm", help="comma-separated resolutions the photos cycle through")
    ap.add_argument("--jobs", type=int, default=1)
    a = ap.parse_args(argv)
    count = a.count or (6 if a.quick else 60)
    px_list = ([float(x) for x in a.px_per_mm.split(",")] if a.px_per_mm
               else (3, 6, 12, 20, 30, 8) if a.quick else DEFAULT_PX_PER_MM)
    if count < 1 or any(x <= 0 for x in px_list):
        ap.error("--count and --px-per-mm must be positive")
    os.makedirs(a.out, exist_ok=True)
    todo = [(p, a.seed, a.out) for p in plan(count, a.seed, px_list, a.quick)]
    if a.jobs > 1:
        with multiprocessing.Pool(a.jobs) as pool:
            for name in pool.imap(_job, todo):
                print(name, flush=True)
    else:
        for t in todo:
            print(_job(t), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

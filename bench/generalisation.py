#!/usr/bin/python3
"""How well each emphasis method and each peer a user could pick instead shows veins on
phantom photos it was not tuned on.

Two phantom families written independently of each other (A: `vein_visibility --export`,
B: bench/phantoms_b/generate.py when present) in the shared folder format (NAME.jpg or
NAME.heic, NAME.mask.png, NAME.json). Every Venule method (`venule-batch --help` lists them)
is run through `emphasis_dump`; the peers are computed here with scikit-image and OpenCV.
All are scored with the same measures: ROC AUC of vein core (mask 3) against every other
scored pixel (0, 1, 2), "whole", and against skin near a vein (2), "near"; veins are low in
Venule's values and peers whose veins come out high are negated.

Each method or peer has a grid of settings (scales for the peers, --param values for the
methods in METHOD_GRIDS). "Tuned on X" is the grid point with the best mean of whole and
near AUC on family X; it is reported on the other family Y with the gap to its score on X.

    generalisation.py --build BUILD_DIR [--quick] [--out DIR] [--jobs N] [--seeds N]
"""

import argparse
import csv
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# One thread per worker process: the pool is the parallelism.
os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import cv2  # noqa: E402
import numpy as np  # noqa: E402
from scipy import ndimage  # noqa: E402
from skimage import filters  # noqa: E402

cv2.setNumThreads(1)

HERE = os.path.dirname(os.path.abspath(__file__))

# --param grids of Venule's methods, by method name: each entry is one setting, a dict of
# KEY: VALUE as `emphasis_dump --param KEY=VALUE` takes them. A method not listed, or with
# an empty list, is scored at its shipped setting only. Add a method's grid here.
METHOD_GRIDS = {
    "lines": [
        {},
        {"sigmas": "0.7,1.2,2,3.5"},
        {"sigmas": "2,3.5,6,10"},
        {"analysisPixels": "307200", "sigmas": "2,3.5,6,10"},
    ],
}

# The peers' photos are reduced (by whole factors) until their longer side is at most this,
# and their values brought back to the photo's size: the filters' scales are in pixels of
# the reduced photo.
PEER_MAX_SIDE = 1024

# Skin-tone, depth and resolution bins for the breakdowns.
TONE_BINS = [(0.0, 0.04, "mel<4%"), (0.04, 0.12, "mel 4-12%"), (0.12, 1.01, "mel>12%")]
DEPTH_BINS = [(0.0, 0.75, "d<=0.75"), (0.75, 1.75, "d 0.75-1.75"), (1.75, 2.5, "d 1.75-2.5"),
              (2.5, 99.0, "d>2.5")]
RES_BINS = [(0.0, 6.0, "3-6px/mm"), (6.0, 12.0, "6-12px/mm"), (12.0, 999.0, "12-30px/mm")]


# ---------------------------------------------------------------------------------------
# Phantoms


def generate(args, work):
    """Writes the families' folders; returns {family: folder}."""
    families = {}
    a_dir = os.path.join(work, "A")
    cmd = [os.path.join(args.build, "bench", "vein_visibility"), "--export", a_dir,
           "--jobs", str(args.jobs)]
    if args.quick:
        cmd.append("--quick")
    else:
        cmd += ["--seeds", str(args.seeds)]
    subprocess.run(cmd, check=True)
    families["A"] = a_dir
    gen_b = os.path.join(HERE, "phantoms_b", "generate.py")
    if os.path.exists(gen_b):
        b_dir = os.path.join(work, "B")
        cmd = [sys.executable, gen_b, "--out", b_dir, "--seed", "1", "--jobs", str(args.jobs)]
        if args.quick:
            cmd.append("--quick")
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        families["B"] = b_dir
    else:
        print("family B: bench/phantoms_b/generate.py not present; family A only")
    return families


def list_photos(folder):
    out = []
    for name in sorted(os.listdir(folder)):
        stem, ext = os.path.splitext(name)
        if ext.lower() not in (".jpg", ".jpeg", ".heic") or stem.endswith(".mask"):
            continue
        meta_path = os.path.join(folder, stem + ".json")
        mask_path = os.path.join(folder, stem + ".mask.png")
        if not (os.path.exists(meta_path) and os.path.exists(mask_path)):
            continue
        with open(meta_path) as f:
            meta = json.load(f)
        out.append({"stem": stem, "photo": os.path.join(folder, name), "mask": mask_path,
                    "meta": meta})
    return out


def read_photo(path, scratch):
    """RGB float32 0..1 of a JPEG or HEIC (HEIC through libheif's heif-convert)."""
    if path.lower().endswith(".heic"):
        png = os.path.join(scratch, os.path.basename(path) + ".png")
        subprocess.run(["heif-convert", path, png], check=True, stdout=subprocess.DEVNULL)
        bgr = cv2.imread(png, cv2.IMREAD_COLOR)
        os.remove(png)
    else:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
    if bgr is None:
        raise RuntimeError(path + ": cannot read")
    return bgr[:, :, ::-1].astype(np.float32) / 255.0


# ---------------------------------------------------------------------------------------
# Measures


def auc_hist(low, high):
    """P(a draw of `high` > a draw of `low`) + ties / 2, from histograms over the same
    levels: veins in `low`."""
    n_low = low.sum()
    n_high = high.sum()
    if n_low == 0 or n_high == 0:
        return float("nan")
    above = n_high - np.cumsum(high)  # draws of `high` above each level
    return float((low * (above + 0.5 * high)).sum() / (float(n_low) * float(n_high)))


def levels(values, mask):
    """Integer levels in the values' order: Venule's integers as they are; a peer's floats
    in 65536 steps between its 0.01 and 99.99 percentiles over the scored pixels (clipped:
    only the extremes tie)."""
    if np.issubdtype(values.dtype, np.integer):
        return values.astype(np.int64).ravel()
    v = values.astype(np.float64).ravel()
    scored = v[mask.ravel() != 255]
    lo, hi = np.percentile(scored, [0.01, 99.99])
    if not hi > lo:
        return np.zeros(v.shape, dtype=np.int64)
    return np.clip((v - lo) * (65535.0 / (hi - lo)), 0, 65535).astype(np.int64)


def score(values, mask):
    """(whole, near) AUC of values where veins are low."""
    q = levels(values, mask)
    m = mask.ravel()
    n = int(q.max()) + 1
    core = np.bincount(q[m == 3], minlength=n)
    near = np.bincount(q[m == 2], minlength=n)
    other = near + np.bincount(q[m == 1], minlength=n) + np.bincount(q[m == 0], minlength=n)
    return auc_hist(core, other), auc_hist(core, near)


# ---------------------------------------------------------------------------------------
# Peers: a user's alternatives, each a function of the RGB photo (0..1) and a setting,
# returning values where veins are LOW.


def srgb_to_linear(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


# The channels of the photo at hand (peer_job clears it for each photo).
_CHANNELS = {}


def channel(rgb, name):
    if name not in _CHANNELS:
        _CHANNELS[name] = make_channel(rgb, name)
    return _CHANNELS[name]


def make_channel(rgb, name):
    r, g, b = rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2]
    if name == "R-B":
        return r - b  # a vein lowers it
    if name == "green":
        return g  # a vein lowers it
    if name == "OD":
        # Tsumura-style density: -ln(linear RGB), the shading (equal in all three) removed
        # by taking red's density against the mean; a vein raises it. Negated so veins are
        # low like the others.
        od = -np.log(np.clip(srgb_to_linear(rgb), 1.0 / 1024, 1.0))
        return -(od[:, :, 0] - od.mean(axis=2))
    raise ValueError(name)


def ridge_filter(kind, img, sigmas):
    fn = {"sato": filters.sato, "frangi": filters.frangi, "meijering": filters.meijering}[kind]
    # Every channel above has veins low: dark ridges; the response is high on a ridge.
    resp = fn(img.astype(np.float64), sigmas=sigmas, black_ridges=True, mode="reflect")
    return -resp


def green_stretch(rgb, setting):
    g = rgb[:, :, 1]
    lo, hi = np.percentile(g, [setting["clip"], 100 - setting["clip"]])
    return np.clip((g - lo) / max(hi - lo, 1e-6), 0, 1)


def clahe_green(rgb, setting):
    g = np.clip(rgb[:, :, 1] * 255 + 0.5, 0, 255).astype(np.uint8)
    c = cv2.createCLAHE(clipLimit=setting["clip"], tileGridSize=(setting["tiles"],) * 2)
    return c.apply(g).astype(np.float32)


def dog_spread(rgb, setting):
    r, g, b = rgb[:, :, 0], rgb[:, :, 1], rgb[:, :, 2]
    spread = np.abs(r - g) + np.abs(g - b) + np.abs(b - r)
    s1 = setting["sigma"]
    return ndimage.gaussian_filter(spread, s1) - ndimage.gaussian_filter(spread, 4 * s1)


RIDGE_SCALES = [[2], [4], [8], [16], [2, 4, 8]]

# --quick keeps the first two settings of every grid.
QUICK = False


def grid(settings):
    return settings[:2] if QUICK else settings


def peer_table():
    """name -> (function(rgb, setting), [settings])."""
    peers = {
        "green+stretch": (green_stretch, [{"clip": 0.5}]),
        "CLAHE green": (clahe_green, [{"clip": c, "tiles": t} for c in (2.0, 4.0)
                                      for t in (4, 8, 16)]),
        "DoG spread": (dog_spread, [{"sigma": s} for s in (1, 2, 4, 8)]),
    }
    for kind in ("sato", "frangi", "meijering"):
        for ch in ("R-B", "OD", "green"):
            def fn(rgb, setting, kind=kind, ch=ch):
                return ridge_filter(kind, channel(rgb, ch), setting["sigmas"])
            peers["%s %s" % (kind, ch)] = (fn, [{"sigmas": s} for s in RIDGE_SCALES])
    return {name: (fn, grid(settings)) for name, (fn, settings) in peers.items()}


def setting_label(setting):
    if not setting:
        return "shipped"
    parts = []
    for k, v in setting.items():
        if isinstance(v, list):
            v = ",".join("%g" % x for x in v)
        parts.append("%s=%s" % (k, v))
    return " ".join(parts)


def peer_job(job):
    """Every peer's every setting on one photo: [(peer, setting index, whole, near)]."""
    photo, scratch = job
    rgb = read_photo(photo["photo"], scratch)
    mask = cv2.imread(photo["mask"], cv2.IMREAD_UNCHANGED)
    h, w = mask.shape
    factor = 1
    while max(h, w) / factor > PEER_MAX_SIDE:
        factor += 1
    small = rgb if factor == 1 else cv2.resize(rgb, (w // factor, h // factor),
                                               interpolation=cv2.INTER_AREA)
    _CHANNELS.clear()
    out = []
    for name, (fn, settings) in peer_table().items():
        for i, setting in enumerate(settings):
            v = fn(small, setting).astype(np.float32)
            if factor != 1:
                v = cv2.resize(v, (w, h), interpolation=cv2.INTER_LINEAR)
            whole, near = score(v, mask)
            out.append((name, i, whole, near))
    return photo["stem"], out


# ---------------------------------------------------------------------------------------
# Venule's methods through emphasis_dump


def venule_methods(build):
    """The names venule-batch --help lists under --method."""
    text = subprocess.run([os.path.join(build, "tools", "venule-batch"), "--help"],
                          capture_output=True, text=True).stdout
    names = []
    inside = False
    for line in text.splitlines():
        if re.match(r"\s*--method\b", line):
            inside = True
            continue
        if inside:
            m = re.match(r"^\s{20,}([a-z][a-z0-9-]*)\s{2,}\S", line)
            if m:
                names.append(m.group(1))
            elif names:
                break
    if not names:
        raise RuntimeError("venule-batch --help lists no --method names")
    return names


def dump_job(job):
    """One method at one setting on a chunk of photos: [(stem, whole, near)]."""
    build, method, setting, photos, scratch = job
    out_dir = tempfile.mkdtemp(dir=scratch)
    cmd = [os.path.join(build, "bench", "emphasis_dump"), "--method", method]
    for k, v in setting.items():
        cmd += ["--param", "%s=%s" % (k, v)]
    cmd += [p["photo"] for p in photos] + ["--out", out_dir]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    res = []
    for p in photos:
        values = cv2.imread(os.path.join(out_dir, p["stem"] + ".png"), cv2.IMREAD_UNCHANGED)
        mask = cv2.imread(p["mask"], cv2.IMREAD_UNCHANGED)
        if values is None or values.shape != mask.shape:
            raise RuntimeError("%s: no values of the right size from %s" % (p["stem"], method))
        whole, near = score(values, mask)
        res.append((p["stem"], whole, near))
    shutil.rmtree(out_dir)
    return method, setting_label(setting), res


# ---------------------------------------------------------------------------------------
# Tables


def mean_of(rows, keep=lambda meta: True):
    w = [r[1] for r in rows if keep(r[0]) and not np.isnan(r[1])]
    n = [r[2] for r in rows if keep(r[0]) and not np.isnan(r[2])]
    return (float(np.mean(w)) if w else float("nan"), float(np.mean(n)) if n else float("nan"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", required=True, help="the build folder (emphasis_dump, ...)")
    ap.add_argument("--quick", action="store_true", help="a few tiny phantoms (a smoke test)")
    ap.add_argument("--out", default="generalisation-out", help="tables and phantoms go here")
    ap.add_argument("--jobs", type=int, default=max(1, min(6, os.cpu_count() or 1)))
    ap.add_argument("--seeds", type=int, default=4, help="family A phantoms per grid cell")
    args = ap.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    global QUICK
    QUICK = args.quick
    started = time.time()
    os.makedirs(args.out, exist_ok=True)
    work = os.path.join(args.out, "phantoms")
    shutil.rmtree(work, ignore_errors=True)
    families = generate(args, work)
    photos = {f: list_photos(d) for f, d in families.items()}
    meta = {}
    for f, plist in photos.items():
        if not plist:
            raise RuntimeError("family %s: no phantoms in %s" % (f, families[f]))
        for p in plist:
            meta[(f, p["stem"])] = p["meta"]
    scratch = tempfile.mkdtemp(prefix="scratch-", dir=args.out)
    print("generated in %.0f s" % (time.time() - started))
    for f, plist in photos.items():
        sizes = sorted({cv2.imread(p["mask"], cv2.IMREAD_UNCHANGED).shape[::-1]
                        for p in plist[:50]})
        ppm = [p["meta"]["px_per_mm"] for p in plist]
        heic = sum(1 for p in plist if p["meta"].get("format") == "heic")
        print("family %s: %d photos, sizes %s, %.1f-%.1f px/mm, %d HEIC; peers computed on "
              "photos reduced to at most %d px on the longer side" %
              (f, len(plist), " ".join("%dx%d" % s for s in sizes[:4]), min(ppm), max(ppm),
               heic, PEER_MAX_SIDE))

    # scores[(kind, name, setting label)][family] = [(meta, whole, near)]
    scores = {}
    pool = multiprocessing.Pool(args.jobs)
    methods = venule_methods(args.build)
    jobs = []
    for f, plist in photos.items():
        chunk = max(1, (len(plist) + 2 * args.jobs - 1) // (2 * args.jobs))
        for m in methods:
            for setting in grid(METHOD_GRIDS.get(m) or [{}]):
                for i in range(0, len(plist), chunk):
                    jobs.append((f, (args.build, m, setting, plist[i:i + chunk], scratch)))
    results = pool.map(dump_job, [j[1] for j in jobs], chunksize=1)
    for (f, _), (m, label, res) in zip(jobs, results):
        rows = scores.setdefault(("method", m, label), {}).setdefault(f, [])
        rows += [(meta[(f, stem)], w, n) for stem, w, n in res]
    print("methods scored at %.0f s" % (time.time() - started))
    peers = peer_table()
    # The largest photos first, so that no worker is left with one at the end.
    peer_jobs = sorted(((f, (p, scratch)) for f, plist in photos.items() for p in plist),
                       key=lambda j: -os.path.getsize(j[1][0]["photo"]))
    peer_results = pool.map(peer_job, [j[1] for j in peer_jobs], chunksize=1)
    pool.close()
    pool.join()
    for (f, _), (stem, out) in zip(peer_jobs, peer_results):
        for name, i, w, n in out:
            label = setting_label(peers[name][1][i])
            scores.setdefault(("peer", name, label), {}).setdefault(f, []).append(
                (meta[(f, stem)], w, n))
    shutil.rmtree(scratch, ignore_errors=True)
    print("peers scored at %.0f s" % (time.time() - started))
    report(args, families, methods, peers, scores)
    print("total %.0f s" % (time.time() - started))


def report(args, families, methods, peers, scores):
    fams = sorted(families)
    # Candidates: (kind, name) -> {setting label: {family: (whole, near)}}
    cands = {}
    for (kind, name, label), by_fam in scores.items():
        cands.setdefault((kind, name), {})[label] = {f: mean_of(rows) for f, rows in by_fam.items()}
    order = [("method", m) for m in methods] + [("peer", p) for p in peers]

    def best_on(settings, fam):
        return max(settings, key=lambda s: np.nanmean(settings[s].get(fam, (np.nan, np.nan))))

    # Per scored family Y, tuned on X (the other one; with one family, on itself).
    rows_out = []
    for y in fams:
        x = next((f for f in fams if f != y), y)
        for key in order:
            if key not in cands:
                continue
            settings = cands[key]
            s = best_on(settings, x)
            tune = settings[s].get(x)
            got = settings[s].get(y)
            by_fam_rows = scores[(key[0], key[1], s)][y]
            rows_out.append({"scored_on": y, "tuned_on": x, "kind": key[0], "name": key[1],
                             "setting": s, "whole": got[0], "near": got[1],
                             "tune_whole": tune[0], "tune_near": tune[1],
                             "gap": np.mean(got) - np.mean(tune), "rows": by_fam_rows})
    with open(os.path.join(args.out, "generalisation.csv"), "w", newline="") as f:
        wcsv = csv.writer(f)
        wcsv.writerow(["scored_on", "tuned_on", "kind", "name", "setting", "auc_whole",
                       "auc_near", "tuning_whole", "tuning_near", "gap", "bin", "bin_whole",
                       "bin_near"])
        for r in rows_out:
            base = [r["scored_on"], r["tuned_on"], r["kind"], r["name"], r["setting"],
                    "%.4f" % r["whole"], "%.4f" % r["near"], "%.4f" % r["tune_whole"],
                    "%.4f" % r["tune_near"], "%.4f" % r["gap"]]
            wcsv.writerow(base + ["all", "%.4f" % r["whole"], "%.4f" % r["near"]])
            for label, keep in bins():
                bw, bn = mean_of(r["rows"], keep)
                wcsv.writerow(base + [label, "%.4f" % bw, "%.4f" % bn])
    text = []
    for y in fams:
        rs = [r for r in rows_out if r["scored_on"] == y]
        x = rs[0]["tuned_on"]
        text.append("\nScored on family %s (%d photos), each tuned on family %s%s" %
                    (y, len(rs[0]["rows"]), x, " (itself: only one family)" if x == y else ""))
        text.append("%-16s %-30s %6s %6s %7s   %s" % ("method / peer", "setting (tuned)",
                                                    "whole", "near", "gap", "tuning w/n"))
        for r in rs:
            text.append("%-16s %-30s %6.3f %6.3f %+7.3f   %.3f/%.3f" % (
                ("* " if r["kind"] == "method" else "  ") + r["name"], r["setting"][:30],
                r["whole"], r["near"], r["gap"], r["tune_whole"], r["tune_near"]))
        text.append("\nBy bin, scored on %s (near AUC; tuned on %s)" % (y, x))
        labels = [b[0] for b in bins()]
        text.append("%-16s " % "" + " ".join("%11s" % lab[:11] for lab in labels))
        for r in rs:
            cells = []
            for _, keep in bins():
                cells.append("%11.3f" % mean_of(r["rows"], keep)[1])
            text.append("%-16s " % r["name"][:16] + " ".join(cells))
    text.append("\n* Venule's methods. gap: mean of whole and near on the scored family minus "
                "that on the tuning family.")
    out = "\n".join(text)
    print(out)
    with open(os.path.join(args.out, "generalisation.txt"), "w") as f:
        f.write(out + "\n")
    md = ["| method / peer | " + " | ".join(
        "on %s (tuned on %s): whole / near / gap" % (y, next((f for f in fams if f != y), y))
        for y in fams) + " |", "|---|" + "---|" * len(fams)]
    for key in order:
        cells = []
        for y in fams:
            r = next((r for r in rows_out if r["scored_on"] == y and
                      (r["kind"], r["name"]) == key), None)
            cells.append("%.3f / %.3f / %+.3f" % (r["whole"], r["near"], r["gap"]) if r else "-")
        name = ("**%s**" % key[1]) if key[0] == "method" else key[1]
        md.append("| %s | %s |" % (name, " | ".join(cells)))
    with open(os.path.join(args.out, "generalisation.md"), "w") as f:
        f.write("\n".join(md) + "\n")
    print("\ntables: %s/generalisation.{txt,md,csv}" % args.out)


def bins():
    out = []
    for lo, hi, label in TONE_BINS:
        out.append((label, lambda m, lo=lo, hi=hi: lo <= m["melanin"] < hi))
    for lo, hi, label in DEPTH_BINS:
        out.append((label, lambda m, lo=lo, hi=hi: lo < m["depth_mm"] <= hi))
    for lo, hi, label in RES_BINS:
        out.append((label, lambda m, lo=lo, hi=hi: lo <= m["px_per_mm"] < hi))
    return out


if __name__ == "__main__":
    main()

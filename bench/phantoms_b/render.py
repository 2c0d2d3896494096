"""Light leaving the scene of a family B photo, per camera band, before the camera.

Everything is linear radiance under a white illuminant of power 1 per band; the camera applies
the illuminant's colour. Skin is the product of its albedo (melanin, blood, veins, ink), its
micro-relief and the shading of the limb's rounded surface, plus a specular sheen.
"""

from dataclasses import dataclass

import cv2
import numpy as np

import optics

BACKGROUNDS = {
    # name: linear reflectance per band (605, 540, 460 nm), texture kind
    "white paper": ((0.80, 0.80, 0.77), "paper"),
    "grey card": ((0.20, 0.20, 0.20), "paper"),
    "beige towel": ((0.42, 0.30, 0.21), "weave"),
    "skin-like beige": ((0.33, 0.22, 0.17), "paper"),
    "oak table": ((0.36, 0.20, 0.09), "grain"),
    "dark blue cloth": ((0.05, 0.06, 0.16), "weave"),
    "green cloth": ((0.08, 0.20, 0.09), "weave"),
    "black plastic": ((0.03, 0.03, 0.03), "paper"),
    "pink sheet": ((0.62, 0.40, 0.45), "weave"),
}


@dataclass
class Layers:
    radiance: np.ndarray  # 3 x H x W, linear, bands 605/540/460 nm
    radiance_no_veins: np.ndarray  # the same scene without veins (for checks)
    skin: np.ndarray  # H x W bool
    label: np.ndarray  # H x W uint8, the scoring mask
    vein_centre: np.ndarray  # H x W bool, pixels within 0.35 px of a centreline
    distances: dict  # vein diameter mm -> H x W distance (px) to the nearest such centreline
    diameters_mm: list
    extras: dict


def smooth_noise(rng, shape, scale_px, octaves=1):
    """Zero-mean, unit-sd noise with features about scale_px wide."""
    h, w = shape
    out = np.zeros(shape, np.float32)
    amp = 1.0
    for o in range(octaves):
        s = max(1.0, scale_px / 2**o)
        gh, gw = int(h / s) + 3, int(w / s) + 3
        g = rng.standard_normal((gh, gw)).astype(np.float32)
        big = cv2.resize(g, (int(gw * s), int(gh * s)), interpolation=cv2.INTER_CUBIC)
        out += amp * big[:h, :w]
        amp *= 0.5
    return (out - out.mean()) / (out.std() + 1e-6)


def to_pixels(pts, A):
    return pts @ A[:, :2].T + A[:, 2]


def fill(shape, polys, A, scale=1.0):
    # One call per outline: fillPoly given several outlines at once leaves their overlaps empty.
    canvas = np.zeros(shape, np.uint8)
    for p in polys:
        one = np.zeros(shape, np.uint8)
        cv2.fillPoly(one, [np.round(to_pixels(p, A) * scale * 16).astype(np.int32)], 255,
                     cv2.LINE_AA, 4)
        np.maximum(canvas, one, out=canvas)
    return canvas.astype(np.float32) / 255


def curve_layer(shape, curves, A, px_per_mm):
    """Anti-aliased soft lines: coverage 0..1, each curve at its strength. Curves of about the
    same width share one blur."""
    groups = {}
    for c in curves:
        p = to_pixels(c.points, A)
        if not _touches(p, shape, c.width_mm * px_per_mm * 3 + 2):
            continue
        w_px = c.width_mm * px_per_mm
        key = int(round(np.log2(max(w_px, 0.05)) * 3))
        groups.setdefault(key, []).append((p, w_px, c.strength))
    out = np.zeros(shape, np.float32)
    for items in groups.values():
        w_px = float(np.median([w for _, w, _ in items]))
        layer = np.zeros(shape, np.uint8)
        thick = max(1, int(round(w_px)))
        for p, _, strength in items:
            cv2.polylines(layer, [np.round(p * 16).astype(np.int32)], False,
                          int(round(255 * strength)), thick, cv2.LINE_AA, 4)
        cov = layer.astype(np.float32) * (min(1.0, w_px) / 255)
        out = np.maximum(out, cv2.GaussianBlur(cov, (0, 0), max(0.4, w_px * 0.35)))
    return out


_GRIDS = {}


def grid(shape):
    """Pixel coordinates (y, x) as float32, shared between the calls for one size."""
    if shape not in _GRIDS:
        _GRIDS.clear()
        yy, xx = np.mgrid[0:shape[0], 0:shape[1]].astype(np.float32)
        _GRIDS[shape] = (yy, xx)
    return _GRIDS[shape]


def _touches(p, shape, margin):
    h, w = shape
    return (p[:, 0].max() > -margin and p[:, 0].min() < w + margin and p[:, 1].max() > -margin
            and p[:, 1].min() < h + margin)


def vein_distances(shape, veins, A, px_per_mm):
    """Per distinct diameter: distance (px) of every pixel to the nearest centreline of that
    diameter. The nearest centreline pixel comes from OpenCV's labelled distance transform; the
    distance is then taken to the curve sample stored at that pixel, along its normal, so a
    1 mm vein at 3 px per mm keeps a sub-pixel core."""
    h, w = shape
    groups = {}
    for v in veins:
        p = to_pixels(v.points, A)
        if not _touches(p, shape, 20 * px_per_mm):
            continue
        groups.setdefault(round(v.width_mm, 2), []).append(p)
    out = {}
    for dmm, plist in groups.items():
        pts, tang = [], []
        for p in plist:
            seg = np.diff(p, axis=0)
            step = np.linalg.norm(seg, axis=1).mean()
            n = max(2, int(len(p) * step / 0.25))
            t = np.linspace(0, len(p) - 1, n)
            q = np.stack([np.interp(t, np.arange(len(p)), p[:, k]) for k in range(2)], 1)
            g = np.gradient(q, axis=0)
            g /= np.linalg.norm(g, axis=1, keepdims=True) + 1e-9
            pts.append(q)
            tang.append(g)
        q, g = np.vstack(pts), np.vstack(tang)
        ij = np.round(q).astype(np.int64)
        inside = (ij[:, 0] >= 0) & (ij[:, 0] < w) & (ij[:, 1] >= 0) & (ij[:, 1] < h)
        if not inside.any():
            continue
        q, g, ij = q[inside], g[inside], ij[inside]
        # One curve sample per centreline pixel: the one nearest the pixel's centre.
        flat = ij[:, 1] * w + ij[:, 0]
        off = np.linalg.norm(q - ij, axis=1)
        order = np.lexsort((off, flat))
        first = np.ones(len(order), bool)
        first[1:] = flat[order][1:] != flat[order][:-1]
        keep = order[first]
        src = np.ones(h * w, np.uint8)
        src[flat[keep]] = 0
        approx, labels = cv2.distanceTransformWithLabels(src.reshape(h, w), cv2.DIST_L2,
                                                         cv2.DIST_MASK_5,
                                                         labelType=cv2.DIST_LABEL_PIXEL)
        # Labels number the zero pixels in raster order, from 1.
        zero_flat = np.flatnonzero(src == 0)
        lut_q = np.zeros((len(zero_flat) + 1, 2), np.float32)
        lut_g = np.zeros((len(zero_flat) + 1, 2), np.float32)
        pos = np.searchsorted(zero_flat, flat[keep])
        lut_q[pos + 1] = q[keep]
        lut_g[pos + 1] = g[keep]
        # Past a few pixels the 5x5 mask's distance is within about 2 % and sub-pixel detail
        # no longer matters; only the pixels close to a centreline are refined.
        close = approx < 4
        yy, xx = grid(shape)
        lab = labels[close]
        nq, ng = lut_q[lab], lut_g[lab]
        dx, dy = xx[close] - nq[:, 0], yy[close] - nq[:, 1]
        along = dx * ng[:, 0] + dy * ng[:, 1]
        perp = dx * ng[:, 1] - dy * ng[:, 0]
        excess = np.maximum(np.abs(along) - 0.75, 0)
        approx[close] = np.sqrt(perp * perp + excess * excess)
        out[dmm] = approx
    return out


def height_field(world, A_work, shape_work, mm_per_px, rng):
    """Height of the skin (mm) over the working grid: a rolled edge from the outline inwards,
    tendon ridges, knuckle bumps and a little low-frequency undulation."""
    mask = fill(shape_work, world.polygons, A_work) >= 0.5
    dist = cv2.distanceTransform(mask.astype(np.uint8), cv2.DIST_L2, cv2.DIST_MASK_PRECISE)
    dist *= mm_per_px
    # The cross-section is an ellipse whose half-width is the limb's local one: the largest
    # distance to the outline within about a limb's width, taken on a coarse grid.
    k = max(1, int(round(2 / mm_per_px)))  # about 2 mm cells
    small = dist[::k, ::k]
    reach = max(3, int(round(world.roundness_mm / (k * mm_per_px))))
    ker = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * reach + 1, 2 * reach + 1))
    half = cv2.GaussianBlur(cv2.dilate(small, ker), (0, 0), reach / 2)
    half = cv2.resize(half, (dist.shape[1], dist.shape[0]), interpolation=cv2.INTER_LINEAR)
    half = np.maximum(np.maximum(half, dist), 1.0)
    t = 1 - dist / half
    h = 0.7 * half * np.sqrt(np.clip(1 - t * t, 0, 1))
    px_per_mm = 1 / mm_per_px
    for c in world.tendons:
        cov = curve_layer(shape_work, [c], A_work, px_per_mm)
        sig = max(1.0, c.width_mm * px_per_mm)
        ridge = cv2.GaussianBlur(cov, (0, 0), sig)
        if ridge.max() > 0:
            h += c.strength * 1.6 * ridge / ridge.max()
    yy, xx = grid(shape_work)
    red = np.zeros(shape_work, np.float32)
    for (bx, by, s, amp, redness) in world.bumps:
        px, py = to_pixels(np.array([[bx, by]]), A_work)[0]
        g = np.exp(-((xx - px) ** 2 + (yy - py) ** 2) / (2 * (s * px_per_mm) ** 2))
        h += amp * g
        red += redness * g
    h += 0.8 * smooth_noise(rng, shape_work, 30 * px_per_mm)
    h = cv2.GaussianBlur(h.astype(np.float32), (0, 0), max(0.7, 0.8 * px_per_mm))
    return h * mask, red


def shading(h, mm_per_px, light, ambient, spec_k, spec_p):
    gy, gx = np.gradient(h.astype(np.float32), mm_per_px)
    n = np.stack([-gx, -gy, np.ones_like(gx)])
    n /= np.linalg.norm(n, axis=0, keepdims=True)
    lam = np.clip(np.tensordot(light, n, 1), 0, None)
    diffuse = ambient + (1 - ambient) * lam / max(light[2], 1e-3)
    half = light + np.array([0, 0, 1.0])
    half /= np.linalg.norm(half)
    spec = spec_k * np.clip(np.tensordot(half, n, 1), 0, None) ** spec_p
    return diffuse.astype(np.float32), spec.astype(np.float32)


def _label(skin, dists, px_per_mm):
    """0 background, 1 skin far from veins, 2 near, 3 core, 255 not scored."""
    h, w = skin.shape
    core = np.zeros((h, w), bool)
    unscored = np.zeros((h, w), bool)
    near = np.zeros((h, w), bool)
    for dmm, d in dists.items():
        dm = d / px_per_mm
        core |= dm <= dmm / 4
        unscored |= dm <= dmm
        near |= dm <= dmm + 6
    label = np.ones((h, w), np.uint8)
    label[near] = 2
    label[unscored] = 255
    label[core] = 3
    label[~skin] = 0
    return label


def _vein_attenuation(dists, px_per_mm, melanin, depth_mm):
    """Fraction of each band's light the veins remove, per pixel (3 x H x W)."""
    shape = next(iter(dists.values())).shape
    att = np.zeros((3,) + shape, np.float32)
    for dmm, d in dists.items():
        profiles = [optics.lateral_profile(b, melanin, dmm, depth_mm) for b in range(3)]
        reach = max(x[-1] for x, _ in profiles)
        near = d < reach * px_per_mm
        dm = d[near] / px_per_mm
        for b, (x, p) in enumerate(profiles):
            c = float(optics.vein_contrast(b, melanin, dmm, depth_mm))
            a = att[b]
            a[near] = np.maximum(a[near], c * np.interp(dm, x, p, right=0.0).astype(np.float32))
    return att


def _strokes(rng, n, shape, len_px, wiggle):
    h, w = shape
    out = []
    for _ in range(n):
        p0 = rng.uniform([0, 0], [w, h])
        ang = rng.uniform(0, 2 * np.pi)
        pts = [p0]
        for _ in range(rng.integers(3, 7)):
            ang += rng.normal(0, wiggle)
            pts.append(pts[-1] + len_px * rng.uniform(0.4, 1.0) * np.array([np.cos(ang), np.sin(ang)]))
        out.append(np.array(pts))
    return out


def _ink_layer(shape, strokes, width_px, blur_px):
    layer = np.zeros(shape, np.uint8)
    from world import smooth_curve  # noqa: PLC0415  (world imports nothing from here)
    pl = [np.round(smooth_curve(s, step_mm=1.0) * 16).astype(np.int32) for s in strokes]
    cv2.polylines(layer, pl, False, 255, max(1, int(round(width_px))), cv2.LINE_AA, 4)
    cov = layer.astype(np.float32) / 255
    return cv2.GaussianBlur(cov, (0, 0), max(0.5, blur_px))


def _hair(rng, shape, skin_area_px, px_per_mm, axis_angle, density_cm2, colour):
    h, w = shape
    n = int(density_cm2 * skin_area_px / (10 * px_per_mm) ** 2)
    n = min(n, 40000)
    if n == 0:
        return None
    layer = np.zeros(shape, np.float32)
    widths = rng.uniform(0.03, 0.09, n)
    lengths = rng.uniform(3, 12, n) * px_per_mm
    ang = axis_angle + rng.normal(0, 0.35, n) + np.where(rng.random(n) < 0.5, 0, np.pi)
    p0 = rng.uniform([0, 0], [w, h], (n, 2))
    d = np.stack([np.cos(ang), np.sin(ang)], 1)
    nrm = np.stack([-d[:, 1], d[:, 0]], 1)
    bend = rng.normal(0, 0.12, n)[:, None] * lengths[:, None]
    t = np.linspace(0, 1, 6)[None, :, None]
    pts = p0[:, None] + d[:, None] * lengths[:, None, None] * t + nrm[:, None] * bend[:, :, None] * (t * t)
    wpx = widths * px_per_mm
    bins = np.digitize(wpx, [0.25, 0.5, 0.75, 1.0, 1.5, 2.5])
    for k in np.unique(bins):
        sel = bins == k
        c = float(np.clip(np.median(wpx[sel]), 0.05, 1.0))
        thick = max(1, int(round(np.median(wpx[sel]))))
        tmp = np.zeros(shape, np.uint8)
        cv2.polylines(tmp, list(np.round(pts[sel] * 16).astype(np.int32)), False, 255, thick,
                      cv2.LINE_AA, 4)
        layer = np.maximum(layer, tmp.astype(np.float32) / 255 * c)
    return layer


def _micro_relief(rng, shape, px_per_mm, axis_angle, strength):
    """Skin furrows in crossing families and pores, averaged over each pixel's footprint."""
    h, w = shape
    yy, xx = grid(shape)
    dark = np.zeros(shape, np.float32)
    warp = smooth_noise(rng, shape, 2.0 * px_per_mm)
    for k in range(rng.integers(2, 4)):
        theta = axis_angle + (np.pi / 4) * (1 if k % 2 else -1) + rng.normal(0, 0.25) + (k // 2) * np.pi / 2
        spacing = rng.uniform(0.35, 0.9) * px_per_mm
        if spacing < 2.5:
            dark += 0.02 * strength  # lines finer than the pixels: only their mean is left
            continue
        width = rng.uniform(0.04, 0.08) * px_per_mm
        eff = np.sqrt(width**2 + 0.5**2)
        ph = (xx * np.cos(theta) + yy * np.sin(theta)) / spacing + 0.35 * warp
        dist = np.abs(ph - np.round(ph)) * spacing
        dark += strength * 0.12 * (width / eff) * np.exp(-0.5 * (dist / eff) ** 2)
    if px_per_mm >= 6:
        n = int(h * w / px_per_mm**2 * rng.uniform(0.3, 1.0))  # pores per mm^2
        pts = rng.uniform([0, 0], [w, h], (n, 2)).astype(np.int64)
        acc = np.zeros(shape, np.float32)
        np.add.at(acc, (np.clip(pts[:, 1], 0, h - 1), np.clip(pts[:, 0], 0, w - 1)), 1.0)
        sig = max(0.6, 0.04 * px_per_mm)
        acc = cv2.GaussianBlur(acc, (0, 0), sig) * (2 * np.pi * sig * sig)
        dark += strength * 0.25 * np.clip(acc, 0, 1) * min(1.0, (0.06 * px_per_mm) ** 2 / sig**2 * 2)
    return np.clip(1 - dark, 0.5, 1)


def compose(rng, world, A, shape, px_per_mm, melanin, depth_mm, look, keep_clean=False):
    """Radiance of the scene per band, the scoring mask and what the photo contains."""
    h, w = shape
    plain = look.get("plain", False)
    extras = {}
    alpha = fill(shape, world.polygons, A)
    skin = alpha >= 0.5
    dists = vein_distances(shape, world.veins, A, px_per_mm)
    label = _label(skin, dists, px_per_mm)
    centre = np.zeros(shape, bool)
    for d in dists.values():
        centre |= d <= 0.35
    centre &= skin
    diameters = sorted(dmm for dmm, d in dists.items() if ((label == 3) & (d <= dmm / 4 * px_per_mm)).sum() >= 20)
    axis_px = A[:, :2] @ np.array([0.0, 1.0])
    axis_angle = float(np.arctan2(axis_px[1], axis_px[0]))

    # Shading and the limb's relief on a coarser grid: they vary over millimetres.
    f = max(1.0, px_per_mm / 4.0, np.sqrt(h * w / 400e3))
    shape_w = (int(np.ceil(h / f)), int(np.ceil(w / f)))
    A_w = A / f
    if plain:
        diffuse = np.ones(shape, np.float32)
        spec = np.zeros(shape, np.float32)
        redness = np.zeros(shape, np.float32)
    else:
        hgt, red_w = height_field(world, A_w, shape_w, f / px_per_mm, rng)
        dif_w, spec_w = shading(hgt, f / px_per_mm, look["light"], look["ambient"], look["spec_k"],
                                look["spec_p"])
        up = lambda a: cv2.resize(a, (w, h), interpolation=cv2.INTER_LINEAR)  # noqa: E731
        diffuse, spec, redness = up(dif_w), up(spec_w), up(red_w)

    # Albedo: melanin with mottling, freckles and moles; blood in blotches and over knuckles.
    m = np.full(shape, melanin, np.float32)
    if not plain:
        m *= np.exp(0.10 * smooth_noise(rng, shape, 18 * px_per_mm, 2)
                    + 0.04 * smooth_noise(rng, shape, 2.5 * px_per_mm)).astype(np.float32)
        m *= _spots(rng, shape, px_per_mm, look, extras)
    albedo = np.moveaxis(optics.skin_reflectance(m), -1, 0).astype(np.float32)
    if not plain:
        ery = np.clip(0.03 + 0.025 * smooth_noise(rng, shape, 12 * px_per_mm) + redness, 0, 0.2)
        albedo[1] *= 1 - ery
        albedo[2] *= 1 - 0.6 * ery
    clean = albedo.copy() if keep_clean else None
    if dists:
        albedo *= 1 - _vein_attenuation(dists, px_per_mm, melanin, depth_mm)
    texture = np.ones(shape, np.float32)
    if not plain:
        for ink in _inks(rng, shape, px_per_mm, look, extras):
            albedo *= ink
            if clean is not None:
                clean *= ink
        crease = curve_layer(shape, world.creases, A, px_per_mm)
        texture *= (1 - 0.35 * crease) * _micro_relief(rng, shape, px_per_mm, axis_angle,
                                                        look["relief"])
        sheen = np.clip(1 + 0.25 * smooth_noise(rng, shape, 4 * px_per_mm), 0, 2) * texture
        spec = spec * sheen
    skin_rad = albedo * (diffuse * texture) + spec
    if clean is not None:
        clean_rad = clean * (diffuse * texture) + spec

    bg = _background(rng, shape, px_per_mm, alpha, look, extras)
    a3 = alpha[None]
    rad = a3 * skin_rad + (1 - a3) * bg
    clean_out = a3 * clean_rad + (1 - a3) * bg if clean is not None else None
    if not plain:
        over = _hair_over(rng, shape, px_per_mm, skin, axis_angle, world, look, extras)
        light = _falloff(rng, shape, look)
        outs = [rad] if clean_out is None else [rad, clean_out]
        for r in outs:
            if over is not None:
                cov, colour = over
                r *= 1 - cov
                r += cov * colour[:, None, None] * diffuse
            r *= light
    return Layers(rad, clean_out, skin, label, centre, dists, diameters, extras)


def _spots(rng, shape, px_per_mm, look, extras):
    h, w = shape
    mult = np.zeros(shape, np.float32)
    area_cm2 = h * w / (10 * px_per_mm) ** 2
    n_freckles = rng.poisson(look["freckles_cm2"] * area_cm2)
    n_moles = rng.poisson(0.02 * area_cm2) + (rng.random() < 0.25)
    extras["freckles"] = int(n_freckles)
    extras["moles"] = int(n_moles)
    spots = [(rng.uniform(0.4, 1.8), rng.uniform(0.6, 1.8)) for _ in range(min(n_freckles, 3000))]
    spots += [(rng.uniform(1.0, 2.5), rng.uniform(1.5, 3.0)) for _ in range(n_moles)]
    for r_mm, strength in spots:
        cx, cy = rng.uniform(0, w), rng.uniform(0, h)
        r = r_mm * px_per_mm
        if r < 0.5:
            continue
        x0, x1 = int(max(0, cx - 3 * r)), int(min(w, cx + 3 * r + 1))
        y0, y1 = int(max(0, cy - 3 * r)), int(min(h, cy + 3 * r + 1))
        if x1 <= x0 or y1 <= y0:
            continue
        yy, xx = np.mgrid[y0:y1, x0:x1]
        rr = np.hypot(xx - cx, yy - cy) / r
        bump = 1 / (1 + np.exp((rr - 1) * 6))
        mult[y0:y1, x0:x1] = np.maximum(mult[y0:y1, x0:x1], strength * bump)
    return 1 + mult


TATTOO_INKS = {"blue-black": (0.22, 0.26, 0.42), "green": (0.35, 0.62, 0.45),
               "red": (0.85, 0.28, 0.33)}
MARKER_INKS = {"blue marker": (0.30, 0.50, 0.88), "black marker": (0.14, 0.14, 0.17),
               "red marker": (0.90, 0.22, 0.28), "green marker": (0.25, 0.72, 0.40)}


def _inks(rng, shape, px_per_mm, look, extras):
    """Transmittance layers (3 x H x W) of tattoo ink in the dermis and dye on the surface."""
    out = []
    view_mm = max(shape) / px_per_mm
    if look["tattoo"]:
        name = rng.choice(list(TATTOO_INKS))
        strokes = _strokes(rng, rng.integers(2, 7), shape, 0.08 * view_mm * px_per_mm
                           if view_mm < 120 else 15 * px_per_mm, 0.6)
        cov = _ink_layer(shape, strokes, rng.uniform(0.6, 2.2) * px_per_mm, 0.25 * px_per_mm)
        t = np.array(TATTOO_INKS[name], np.float32)[:, None, None]
        out.append(1 - cov[None] * (1 - t) * rng.uniform(0.6, 1.0))
        extras["tattoo"] = str(name)
    if look["marker"]:
        name = rng.choice(list(MARKER_INKS))
        strokes = _strokes(rng, rng.integers(1, 4), shape, min(0.12 * view_mm, 25) * px_per_mm, 0.3)
        cov = _ink_layer(shape, strokes, rng.uniform(0.7, 2.0) * px_per_mm, 0.4 + 0.03 * px_per_mm)
        t = np.array(MARKER_INKS[name], np.float32)[:, None, None]
        out.append(1 - cov[None] * (1 - t * t))  # the dye is crossed twice
        extras["marker"] = str(name)
    return out


def _background(rng, shape, px_per_mm, alpha, look, extras):
    name = look["background"]
    colour, kind = BACKGROUNDS[name]
    extras["background"] = name
    col = np.array(colour, np.float32) * rng.uniform(0.85, 1.15, 3).astype(np.float32)
    h, w = shape
    tex = 1 + 0.03 * smooth_noise(rng, shape, 25 * px_per_mm)
    if kind == "weave":
        yy, xx = grid(shape)
        period = rng.uniform(0.6, 2.0) * px_per_mm
        if period > 3:
            tex += 0.05 * np.sin(2 * np.pi * xx / period) * np.sin(2 * np.pi * yy / period)
        tex += 0.03 * smooth_noise(rng, shape, max(1.0, 0.5 * px_per_mm))
    elif kind == "grain":
        g = smooth_noise(rng, (h, max(8, w // 40)), max(1.0, 0.4 * px_per_mm))
        tex += 0.12 * cv2.resize(g, (w, h), interpolation=cv2.INTER_LINEAR)
    else:
        tex += 0.01 * smooth_noise(rng, shape, max(1.0, 0.3 * px_per_mm))
    # The limb lies on the background: a soft shadow on the side away from the light.
    lx, ly = look["light"][0], look["light"][1]
    f = max(1.0, px_per_mm / 2)  # the shadow is soft: a coarse grid holds it
    small = cv2.resize(alpha, (int(w / f) + 1, int(h / f) + 1), interpolation=cv2.INTER_AREA)
    off = 4 * px_per_mm / f
    M = np.float32([[1, 0, -lx * off], [0, 1, -ly * off]])
    sh = cv2.warpAffine(small, M, (small.shape[1], small.shape[0]))
    sh = cv2.GaussianBlur(sh, (0, 0), max(1.0, 5 * px_per_mm / f))
    sh = cv2.resize(sh, (w, h), interpolation=cv2.INTER_LINEAR)
    shadow = 1 - look["shadow"] * np.clip(sh * 1.3, 0, 1)
    return col[:, None, None] * (tex * shadow)[None]


def _hair_over(rng, shape, px_per_mm, skin, axis_angle, world, look, extras):
    dens = look["hair_cm2"]
    extras["hair_per_cm2"] = round(float(dens), 1)
    cov = _hair(rng, shape, skin.sum(), px_per_mm, axis_angle, dens, None)
    if cov is None:
        return None
    near = cv2.dilate(skin.astype(np.uint8), np.ones((3, 3), np.uint8),
                      iterations=max(1, int(2 * px_per_mm))).astype(np.float32)
    return cov * near, np.array(look["hair_colour"], np.float32)


def _falloff(rng, shape, look):
    h, w = shape
    yy, xx = grid(shape)
    cx, cy = look["hotspot"]
    r2 = ((xx / w - cx) ** 2 + (yy / h - cy) ** 2)
    light = 1 / (1 + look["falloff"] * r2)
    vig = 1 - look["vignette"] * (((xx / w - 0.5) ** 2 + (yy / h - 0.5) ** 2) * 2)
    return (light * vig).astype(np.float32)

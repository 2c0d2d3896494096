"""The limbs of family B in millimetres: outlines, veins, tendons, knuckles and creases.

A world is a hand with its forearm, or one or two forearms side by side, laid out with the limb's
axis along +y (the wrist at y = 0, the fingers towards +y). A photo then looks at a rotated window
of this world, so a close-up shows a small patch of the same anatomy a wide view shows whole.
"""

from dataclasses import dataclass, field

import numpy as np


@dataclass
class Curve:
    points: np.ndarray  # N x 2, mm, spaced well below a pixel once densified
    width_mm: float
    kind: str  # "vein", "tendon", "crease"
    strength: float = 1.0


@dataclass
class World:
    kind: str
    polygons: list  # N x 2 arrays, mm; their union is the skin
    veins: list = field(default_factory=list)
    tendons: list = field(default_factory=list)
    creases: list = field(default_factory=list)
    bumps: list = field(default_factory=list)  # (x, y, sigma_mm, height_mm, redness)
    roundness_mm: float = 25.0  # reach (mm) over which the local half-width is taken
    axis_points: np.ndarray = None  # points well inside the skin, for placing close-ups


def smooth_curve(ctrl, step_mm=0.1):
    """Dense Catmull-Rom curve through the control points."""
    p = np.asarray(ctrl, dtype=float)
    p = np.vstack([2 * p[0] - p[1], p, 2 * p[-1] - p[-2]])
    out = []
    for i in range(1, len(p) - 2):
        p0, p1, p2, p3 = p[i - 1], p[i], p[i + 1], p[i + 2]
        n = max(2, int(np.linalg.norm(p2 - p1) / step_mm))
        t = np.linspace(0, 1, n, endpoint=False)[:, None]
        out.append(0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t**2
                          + (-p0 + 3 * p1 - 3 * p2 + p3) * t**3))
    out.append(p[-2][None])
    return np.vstack(out)


def chaikin(poly, iterations=3):
    """Closed outline with its corners cut: rounder with each pass."""
    p = np.asarray(poly, float)
    for _ in range(iterations):
        q = np.roll(p, -1, axis=0)
        p = np.stack([0.75 * p + 0.25 * q, 0.25 * p + 0.75 * q], 1).reshape(-1, 2)
    return p


def capsule(p0, p1, r0, r1, n=14):
    """Outline of a tapered finger-like capsule from p0 (radius r0) to p1 (radius r1)."""
    p0, p1 = np.asarray(p0, float), np.asarray(p1, float)
    d = p1 - p0
    ang = np.arctan2(d[1], d[0])
    a1 = ang + np.linspace(-np.pi / 2, np.pi / 2, n)
    a0 = ang + np.linspace(np.pi / 2, 3 * np.pi / 2, n)
    cap1 = p1 + r1 * np.stack([np.cos(a1), np.sin(a1)], 1)
    cap0 = p0 + r0 * np.stack([np.cos(a0), np.sin(a0)], 1)
    return np.vstack([cap1, cap0])


ELBOW_MM = 250.0


def _half_width(y, w_wrist, w_elbow):
    """Half the limb's width at y (the wrist at 0, the elbow at -ELBOW_MM, the arm beyond)."""
    t = np.clip(-y / ELBOW_MM, 0, 1)
    return 0.5 * (w_wrist + (w_elbow - w_wrist) * t**0.8) * (1 + 0.06 * np.sin(np.pi * t))


def _forearm(x0, y_top, y_bottom, w_wrist, w_elbow, bend):
    y = np.linspace(y_top, y_bottom, 60)
    half = _half_width(y, w_wrist, w_elbow)
    xc = x0 + bend * (np.clip(-y, 0, None) / ELBOW_MM) ** 2
    left = np.stack([xc - half, y], 1)
    right = np.stack([xc + half, y], 1)
    return np.vstack([left, right[::-1]]), xc, half, y


def _wander(rng, y, amp, wavelengths=(35, 90)):
    out = np.zeros_like(y)
    for lam in wavelengths:
        out += amp * rng.uniform(0.3, 1.0) * np.sin(2 * np.pi * y / (lam * rng.uniform(0.7, 1.4))
                                                  + rng.uniform(0, 2 * np.pi))
    return out


def _vein(rng, pts, d):
    return Curve(smooth_curve(pts), float(d), "vein")


def _forearm_veins(rng, xc_fn, half_fn, y0, y1, diameters):
    """Two to four trunks running along a forearm, with diagonal branches between them."""
    veins = []
    n = rng.integers(2, 5)
    lanes = np.sort(rng.uniform(-0.75, 0.75, n))
    ys = np.linspace(y0, y1, max(14, int(abs(y1 - y0) / 40)))
    trunks = []
    for k, u in enumerate(lanes):
        x = xc_fn(ys) + u * half_fn(ys) + _wander(rng, ys, rng.uniform(2, 7))
        pts = np.stack([x, ys], 1)
        trunks.append(pts)
        veins.append(_vein(rng, pts, diameters[0] if k % 2 == 0 else diameters[-1]))
    for _ in range(rng.integers(1, 5)):
        if len(trunks) < 2:
            break
        k = rng.integers(0, len(trunks) - 1)
        a, b = trunks[k], trunks[k + 1]
        i = rng.integers(1, len(ys) - 5)
        j = min(len(ys) - 1, i + rng.integers(2, 5))
        if rng.random() < 0.5:
            a, b = b, a
        mid = 0.5 * (a[i] + b[j]) + rng.normal(0, 4, 2)
        veins.append(_vein(rng, [a[i], mid, b[j]], diameters[min(1, len(diameters) - 1)]))
    return veins


def hand_world(rng, diameters):
    """Back of a hand with spread fingers and the distal forearm."""
    w_wrist = rng.uniform(52, 66)
    palm_w = rng.uniform(76, 92)
    palm_len = rng.uniform(82, 98)
    arm, xc, half, ys = _forearm(0.0, 8.0, -600.0, w_wrist, w_wrist * 1.3, 0.0)
    # Palm: from the wrist widening to the knuckles, rounded towards the little finger.
    k = palm_w / 2
    palm = np.array([[-w_wrist / 2, 0], [-k * 1.02, palm_len * 0.45], [-k, palm_len * 0.9],
                     [-k * 0.8, palm_len * 1.02], [k * 0.8, palm_len * 1.04], [k * 0.98, palm_len],
                     [k * 1.03, palm_len * 0.45], [w_wrist / 2, 0]])
    polys = [arm, chaikin(palm)]
    spread = rng.uniform(0.03, 0.22)  # radians between neighbouring fingers
    lengths = np.array([0.78, 0.92, 0.86, 0.68]) * rng.uniform(82, 100)
    radii = np.array([8.2, 8.6, 8.2, 7.2]) * rng.uniform(0.9, 1.1)
    bases = np.linspace(-k * 0.74, k * 0.74, 4)
    knuckles, tips = [], []
    for i in range(4):
        ang = np.pi / 2 + (1.5 - i) * spread + rng.normal(0, 0.03)
        base = np.array([bases[i], palm_len * (0.98 + 0.03 * (i in (1, 2)))])
        tip = base + lengths[i] * np.array([np.cos(ang), np.sin(ang)])
        polys.append(capsule(base - 6 * np.array([np.cos(ang), np.sin(ang)]), tip,
                             radii[i], radii[i] * 0.82))
        knuckles.append(base)
        tips.append((base, tip, radii[i], ang))
    # Thumb, off the side of the palm near the wrist.
    side = 1.0
    t0 = np.array([side * w_wrist * 0.45, palm_len * 0.18])
    tang = rng.uniform(0.35, 0.85)
    t1 = t0 + rng.uniform(55, 70) * np.array([np.cos(tang), np.sin(tang)])
    polys.append(capsule(t0, t1, 12.0, 9.0))
    world = World("hand", polys, roundness_mm=rng.uniform(18, 24))
    # Dorsal veins: from between the knuckles down to two or three trunks at the wrist,
    # joined by an arch across the back of the hand.
    gaps = 0.5 * (bases[:-1] + bases[1:])
    wrist_x = np.sort(rng.uniform(-0.4, 0.4, 3)) * w_wrist
    arch_y = palm_len * rng.uniform(0.45, 0.65)
    arch = [np.array([x, arch_y + rng.normal(0, 3)]) for x in np.linspace(-k * 0.8, k * 0.8, 5)]
    world.veins.append(_vein(rng, arch, diameters[-1]))
    for i, g in enumerate(gaps):
        start = np.array([g + rng.normal(0, 2), palm_len * rng.uniform(0.9, 1.0)])
        a = arch[min(4, 1 + i)]
        pts = [start, 0.5 * (start + a) + rng.normal(0, 3, 2), a]
        world.veins.append(_vein(rng, pts, diameters[min(1, len(diameters) - 1)]))
    for j, x in enumerate(wrist_x):
        a = arch[[0, 2, 4][j]]
        y_far = -rng.uniform(350, 600)
        pts = [a, np.array([x * 0.9, arch_y * 0.4]), np.array([x, 0]),
               np.array([x * 1.05 + rng.normal(0, 5), y_far * 0.5]), np.array([x * 1.1, y_far])]
        world.veins.append(_vein(rng, pts, diameters[0]))
    # Extensor tendons fan out from the wrist to each knuckle; the knuckles bulge and redden.
    for i, kn in enumerate(knuckles):
        w0 = np.array([(i - 1.5) * w_wrist * 0.12, -5.0])
        world.tendons.append(Curve(smooth_curve([w0, 0.5 * (w0 + kn) + [rng.normal(0, 2), 0],
                                                 kn - [0, 3]]),
                                   rng.uniform(1.2, 2.0), "tendon", rng.uniform(0.5, 1.4)))
        world.bumps.append((kn[0], kn[1] + 2, rng.uniform(4, 6), rng.uniform(2, 4), 0.06))
    for base, tip, r, ang in tips:
        u = np.array([np.cos(ang), np.sin(ang)])
        nrm = np.array([-u[1], u[0]])
        for f in (0.42, 0.72):
            joint = base + f * np.linalg.norm(tip - base) * u
            world.bumps.append((joint[0], joint[1], r * 0.55, 1.0, 0.05))
            for c in range(rng.integers(3, 6)):
                o = joint + (c - 2) * rng.uniform(0.8, 1.6) * u
                bow = rng.uniform(0.5, 2.0)
                pts = [o - 0.7 * r * nrm, o + bow * u, o + 0.7 * r * nrm]
                world.creases.append(Curve(smooth_curve(pts), rng.uniform(0.12, 0.35), "crease",
                                           rng.uniform(0.5, 1.0)))
    _wrist_creases(rng, world, w_wrist)
    world.axis_points = np.vstack([np.stack([np.zeros(8), np.linspace(-250, palm_len * 0.8, 8)], 1),
                                   np.stack([bases, np.full(4, palm_len + 25)], 1)])
    return world


def _wrist_creases(rng, world, w_wrist):
    for c in range(rng.integers(0, 4)):
        y = rng.uniform(-12, 6)
        x = np.linspace(-w_wrist * 0.45, w_wrist * 0.45, 6)
        pts = np.stack([x, y + rng.normal(0, 1.2, 6)], 1)
        world.creases.append(Curve(smooth_curve(pts), rng.uniform(0.2, 0.5), "crease",
                                   rng.uniform(0.4, 1.0)))


def forearm_world(rng, diameters):
    """One forearm, or two side by side with a strip of background between them."""
    n_arms = 2 if rng.random() < 0.45 else 1
    polys, veins, tendons = [], [], []
    creases_world = World("forearm", [], roundness_mm=rng.uniform(40, 50))
    axis = []
    x = 0.0
    for a in range(n_arms):
        w_wrist = rng.uniform(50, 64)
        w_elbow = rng.uniform(72, 92)
        bend = rng.normal(0, 12)
        # The limb runs past both ends of any view: no cut ends in the photo.
        poly, _, _, _ = _forearm(x, 450.0, -700.0, w_wrist, w_elbow, bend)
        polys.append(poly)

        def xc_fn(y, x=x, bend=bend):
            return x + bend * (np.clip(-y, 0, None) / ELBOW_MM) ** 2

        def half_fn(y, ww=w_wrist, we=w_elbow):
            return _half_width(y, ww, we)

        veins += _forearm_veins(rng, xc_fn, half_fn, 440, -690, diameters)
        if rng.random() < 0.6:  # the flexor tendons near the wrist
            for u in rng.uniform(-0.3, 0.3, rng.integers(1, 4)):
                yt = np.array([30, 0, -35, -80])
                pts = np.stack([xc_fn(yt) + u * w_wrist, yt], 1)
                tendons.append(Curve(smooth_curve(pts), rng.uniform(1.5, 2.5), "tendon",
                                     rng.uniform(0.4, 1.2)))
        _wrist_creases(rng, creases_world, w_wrist)
        axis.append(np.stack([xc_fn(np.linspace(100, -400, 12)), np.linspace(100, -400, 12)], 1))
        x += 0.5 * (w_wrist + w_elbow) + rng.uniform(4, 45)
    w = creases_world
    w.polygons, w.veins, w.tendons = polys, veins, tendons
    w.axis_points = np.vstack(axis)
    return w

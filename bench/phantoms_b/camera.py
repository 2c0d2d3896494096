"""Cameras of family B: from scene radiance per band to an encoded photo.

Each camera has its own spectral crosstalk between the three bands, an illuminant it balances
for (a few hundred kelvin off), a Bayer mosaic with shot and read noise, demosaicing, a colour
matrix back to sRGB primaries with the saturation boost phones add, a tone curve, sRGB coding,
chroma smoothing, sharpening and JPEG or HEIC compression.
"""

import os
import subprocess
import tempfile
from dataclasses import dataclass

import cv2
import numpy as np
from PIL import Image

BANDS_NM = np.array([605.0, 540.0, 460.0])


@dataclass(frozen=True)
class Camera:
    name: str
    crosstalk: tuple  # rows: the sensor's R, G, B response to the 605, 540, 460 nm bands
    saturation: float  # extra saturation the colour matrix adds
    shot: float  # shot-noise variance per unit of signal (full scale 1)
    read: float  # read-noise sd
    demosaic: int
    chroma_blur_px: float
    sharpen: float
    tone_contrast: float
    formats: tuple  # ("jpeg", (q lo, q hi)) or ("heic", (q lo, q hi))


CAMERAS = [
    Camera("phone-warm", ((0.86, 0.17, 0.02), (0.20, 0.78, 0.14), (0.03, 0.22, 0.80)), 1.30,
           2.5e-4, 0.0025, cv2.COLOR_BayerBG2RGB_EA, 1.5, 0.8, 0.35, ("jpeg", (78, 95))),
    Camera("phone-cool", ((0.80, 0.24, 0.05), (0.16, 0.82, 0.20), (0.02, 0.16, 0.86)), 1.18,
           1.5e-4, 0.0020, cv2.COLOR_BayerBG2RGB_EA, 2.0, 1.0, 0.45, ("heic", (45, 80))),
    Camera("compact", ((0.90, 0.12, 0.01), (0.12, 0.86, 0.10), (0.01, 0.12, 0.90)), 1.08,
           1.0e-4, 0.0015, cv2.COLOR_BayerBG2RGB, 1.0, 0.5, 0.25, ("jpeg", (70, 92))),
    Camera("dslr", ((0.93, 0.10, 0.00), (0.09, 0.90, 0.07), (0.00, 0.08, 0.94)), 1.00,
           4.0e-5, 0.0008, cv2.COLOR_BayerBG2RGB_EA, 0.0, 0.3, 0.15, ("jpeg", (88, 98))),
    Camera("webcam", ((0.74, 0.30, 0.08), (0.26, 0.70, 0.24), (0.06, 0.28, 0.72)), 1.40,
           6.0e-4, 0.0050, cv2.COLOR_BayerBG2RGB, 2.5, 1.2, 0.50, ("jpeg", (55, 75))),
]


def planck(T):
    """Relative power of a black body at temperature T (K) in each band, green = 1."""
    lam = BANDS_NM * 1e-9
    c2 = 1.4388e-2
    p = lam**-5 / np.expm1(c2 / (lam * T))
    return p / p[1]


def tone(x, contrast):
    """Phone-like tone curve on linear values: a soft shoulder and a mild S in the mid-tones."""
    x = np.clip(x, 0, None)
    y = x * (1 + x / 4.0) / (1 + x)
    y = np.clip(y / 0.825, 0, 1)  # 1.5 maps to white
    s = y * y * (3 - 2 * y)
    return (1 - contrast) * y + contrast * s


def srgb_encode(x):
    x = np.clip(x, 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def develop(rng, radiance, cam, T_scene, T_balance, exposure_bias, skin):
    """8-bit sRGB photo (H x W x 3) from band radiance (3 x H x W) under a black body T_scene."""
    S = np.array(cam.crosstalk, np.float32)
    E = planck(T_scene).astype(np.float32)
    raw = np.tensordot(S, radiance * E[:, None, None], 1)
    # White balance for the illuminant the camera believes in, then auto-exposure: the frame's
    # centre-weighted mean to mid-grey, so a white background darkens the skin.
    gains = 1 / (S @ planck(T_balance).astype(np.float32))
    gains = gains / gains[1]
    h, w = skin.shape
    yy, xx = np.mgrid[0:h:8, 0:w:8]
    weight = np.exp(-(((xx / w - 0.5) ** 2 + (yy / h - 0.5) ** 2) / 0.12))
    lum = (raw[:, ::8, ::8] * gains[:, None, None]).mean(0)
    k = 0.20 / (np.sum(lum * weight) / np.sum(weight)) * 2**exposure_bias
    raw = raw * k
    # Bayer RGGB: each photosite keeps one channel, with shot and read noise, 12-bit. OpenCV names
    # the pattern by the second row's start, so red at (0, 0) is its Bayer BG.
    mosaic = np.empty((h, w), np.float32)
    mosaic[0::2, 0::2] = raw[0, 0::2, 0::2]
    mosaic[0::2, 1::2] = raw[1, 0::2, 1::2]
    mosaic[1::2, 0::2] = raw[1, 1::2, 0::2]
    mosaic[1::2, 1::2] = raw[2, 1::2, 1::2]
    sd = np.sqrt(cam.shot * np.clip(mosaic, 0, None) + cam.read**2)
    mosaic = mosaic + sd * rng.standard_normal((h, w), dtype=np.float32)
    mosaic16 = (np.clip(np.round(mosaic * 4095), 0, 4095) * 16).astype(np.uint16)
    rgb = cv2.cvtColor(mosaic16, cam.demosaic).astype(np.float32) / 65520.0
    rgb = rgb * gains[None, None, :]
    # Colour matrix: undo the crosstalk (rows kept at unit sum so white stays white), plus the
    # saturation the maker likes.
    inv = np.linalg.inv(S / S.sum(1, keepdims=True))
    inv = inv / inv.sum(1, keepdims=True)
    sat = cam.saturation
    boost = (1 - sat) / 3 * np.ones((3, 3)) + sat * np.eye(3)
    M = (boost @ inv).astype(np.float32)
    rgb = rgb @ M.T
    out = srgb_encode(tone(rgb, cam.tone_contrast)).astype(np.float32)
    if cam.chroma_blur_px > 0:
        ycc = cv2.cvtColor(out, cv2.COLOR_RGB2YCrCb)
        for c in (1, 2):
            ycc[..., c] = cv2.GaussianBlur(ycc[..., c], (0, 0), cam.chroma_blur_px)
        out = cv2.cvtColor(ycc, cv2.COLOR_YCrCb2RGB)
    if cam.sharpen > 0:
        blur = cv2.GaussianBlur(out, (0, 0), 1.2)
        out = out + cam.sharpen * (out - blur)
    return np.clip(np.round(out * 255), 0, 255).astype(np.uint8)


def encode(rgb, path_stem, fmt, quality):
    """Writes PATH_STEM.jpg or .heic and returns its path."""
    if fmt == "jpeg":
        path = path_stem + ".jpg"
        Image.fromarray(rgb).save(path, quality=int(quality), subsampling=2 if quality < 90 else 0,
                                  optimize=False)
        return path
    path = path_stem + ".heic"
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "in.png")
        Image.fromarray(rgb).save(png, compress_level=1)
        subprocess.run(["heif-enc", "-q", str(int(quality)), "-o", path, png], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path

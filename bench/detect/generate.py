#!/usr/bin/python3
"""Makes the test pictures of bench/detect from a seed: rings of known, real-valued truth.

  generate.py [--seed N] [--count N] OUT_DIR

Writes OUT_DIR/NNN-kind.pgm or .ppm (binary, 8 or 16 bits), OUT_DIR/big-3400.ppm (the 3400 x 3400
picture of the time measurement) and OUT_DIR/truth.csv (file, kind, x, y, inner, outer). Positions
follow the program's convention: pixel (i, j), counted from 1, has its centre at (i, j).

A ring is an annulus of content (angular bands of several levels, with a faint radial shading)
between an inner disc and a background; both edges keep a contrast of at least a fifth of the
range except in the low-contrast kind, and no level is clipped. Edges are rendered from the analytic shapes with 4 x 4
supersampling (each sub-sample a linear ramp one sub-sample wide), so no sampling phase is
favoured. The kinds, in turn: clean, noise (sigma 5 to 20 percent of the range), blur (Gaussian
sigma 1 to 4 px), low contrast (4 to 10 percent, mild noise), occluded (a bar or a blob over a
quarter of the ring), outside (a seventh to a third of the outer circle beyond the borders),
textured background, and a second, weaker ring. Then NONE_COUNT pictures without a ring (flat,
pure noise, texture, texture with noise), kind "none", where any ring reported is wrong.
"""
import argparse
import csv
import os

import numpy as np

KINDS = ["clean", "noise", "blur", "lowcontrast", "occluded", "outside", "textured", "second"]
SUB = 4
NONE_COUNT = 12


def coverage(inside_distance):
    """Sub-sample coverage from the signed distance into a shape (px): a ramp one sub-sample wide."""
    return np.clip(0.5 + inside_distance * SUB, 0.0, 1.0)


def grid(width, height, ox, oy):
    x = np.arange(1, width + 1, dtype=np.float64)[None, :] + ox
    y = np.arange(1, height + 1, dtype=np.float64)[:, None] + oy
    return x, y


def render(width, height, scene):
    """The mean over SUB x SUB sub-samples of scene(x, y) (x, y: sub-sample positions)."""
    total = np.zeros((height, width))
    for sy in range(SUB):
        for sx in range(SUB):
            ox = (sx + 0.5) / SUB - 0.5
            oy = (sy + 0.5) / SUB - 0.5
            total += scene(*grid(width, height, ox, oy))
    return total / (SUB * SUB)


def gaussian_blur(img, sigma):
    radius = int(np.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-radius, radius + 1) / sigma) ** 2)
    k /= k.sum()
    padded = np.pad(img, ((0, 0), (radius, radius)), mode="edge")
    out = sum(k[i] * padded[:, i:i + img.shape[1]] for i in range(len(k)))
    padded = np.pad(out, ((radius, radius), (0, 0)), mode="edge")
    return sum(k[i] * padded[i:i + img.shape[0], :] for i in range(len(k)))


def texture(rng, width, height, amplitude):
    """Smoothed noise at two scales plus a few stripes."""
    t = gaussian_blur(rng.normal(0, 1, (height, width)), rng.uniform(2, 5))
    t = t / (t.std() + 1e-12) * 0.5
    t += 0.5 * gaussian_blur(rng.normal(0, 1, (height, width)), 1.0) / 0.28
    x, y = grid(width, height, 0, 0)
    for _ in range(3):
        a = rng.uniform(0, np.pi)
        period = rng.uniform(8, 40)
        t += 0.5 * np.sin(2 * np.pi * (x * np.cos(a) + y * np.sin(a)) / period + rng.uniform(0, 6.3))
    return amplitude * t / (np.abs(t).max() + 1e-12)


def ring_scene(cx, cy, inner, outer, levels, band_offset, disc, background, shading):
    bands = len(levels)

    def scene(x, y):
        dx, dy = x - cx, y - cy
        r = np.sqrt(dx * dx + dy * dy)
        angle = np.mod(np.arctan2(dx, dy) + band_offset, 2 * np.pi)
        band = np.minimum((angle / (2 * np.pi) * bands).astype(int), bands - 1)
        depth = np.clip((r - inner) / (outer - inner), 0, 1)
        content = np.asarray(levels)[band] + shading * (depth - 0.5)
        in_ring = coverage(outer - r) * coverage(r - inner)
        in_disc = coverage(inner - r)
        return in_ring * content + in_disc * disc + (1 - in_ring - in_disc) * background

    return scene


def make_picture(rng, kind, big=False):
    if big:
        width = height = 3400
    else:
        width = int(rng.integers(300, 801))
        height = int(rng.integers(300, 801))
    short = min(width, height)
    outer = rng.uniform(0.25, 0.46) * short
    inner = outer * rng.uniform(0.3, 0.75)
    if kind == "outside":
        # The centre close enough to one or two borders that part of the outer circle is cut off.
        u = rng.uniform(0.55, 0.9)
        cx = 1 + u * outer if rng.random() < 0.5 else width - u * outer
        cy = rng.uniform(outer * 1.05, height - outer * 1.05) if rng.random() < 0.6 else (
            1 + rng.uniform(0.6, 0.95) * outer if rng.random() < 0.5 else height - rng.uniform(0.6, 0.95) * outer)
    else:
        margin = outer * 1.04 + 2
        cx = rng.uniform(margin, width + 1 - margin)
        cy = rng.uniform(margin, height + 1 - margin)

    # Every level stays within 0.02 to 0.98 before the noise, so that no edge is clipped.
    contrast = rng.uniform(0.04, 0.10) if kind == "lowcontrast" else rng.uniform(0.2, 0.3)
    ring_level = rng.uniform(0.4, 0.6)
    spread = min(0.08, contrast * 0.4)
    levels = ring_level + rng.uniform(-spread, spread, int(rng.integers(6, 16)))
    side = lambda: 1 if rng.random() < 0.5 else -1  # noqa: E731
    disc = ring_level + side() * (contrast + spread)
    background = ring_level + side() * (contrast + spread)
    shading = rng.uniform(0, spread)
    scene = ring_scene(cx, cy, inner, outer, levels, rng.uniform(0, 6.3), disc, background, shading)
    img = render(width, height, scene)

    if kind == "textured":
        # The texture lies on the background only; the ring and its disc stay as they are.
        x, y = grid(width, height, 0, 0)
        r = np.hypot(x - cx, y - cy)
        img += texture(rng, width, height, rng.uniform(0.1, 0.25)) * np.clip(r - outer, 0, 1)
    if kind == "second":
        r2_outer = outer * rng.uniform(0.3, 0.6)
        r2_inner = r2_outer * rng.uniform(0.4, 0.7)
        c2x = rng.uniform(r2_outer + 2, width - r2_outer)
        c2y = rng.uniform(r2_outer + 2, height - r2_outer)
        weak = contrast * rng.uniform(0.3, 0.5)

        def second(x, y):
            r = np.hypot(x - c2x, y - c2y)
            return coverage(r2_outer - r) * coverage(r - r2_inner)

        img += side() * weak * render(width, height, second)
    if kind == "occluded":
        a = rng.uniform(0, 2 * np.pi)
        level = rng.uniform(0.1, 0.9)
        mid = (inner + outer) / 2
        px, py = cx + mid * np.sin(a), cy + mid * np.cos(a)
        if rng.random() < 0.5:
            # A bar across the ring, as wide as a quarter of its circumference at mid radius.
            half_width = 0.25 * 2 * np.pi * mid / 2
            length = (outer - inner) * 1.5

            def bar(x, y):
                # Along the radius (u) and across it (v).
                u = (x - px) * np.sin(a) + (y - py) * np.cos(a)
                v = (x - px) * np.cos(a) - (y - py) * np.sin(a)
                return coverage(half_width - np.abs(v)) * coverage(length / 2 - np.abs(u))

            shape = bar
        else:
            blob = 0.25 * 2 * np.pi * mid / 2
            lobes = rng.uniform(0.05, 0.15, 3)
            phases = rng.uniform(0, 6.3, 3)

            def shape(x, y):
                r = np.hypot(x - px, y - py)
                t = np.arctan2(y - py, x - px)
                edge = blob * (1 + sum(lobes[k] * np.sin((k + 2) * t + phases[k]) for k in range(3)))
                return coverage(edge - r)

        m = render(width, height, shape)
        img = img * (1 - m) + level * m
    if kind == "blur":
        img = gaussian_blur(img, rng.uniform(1, 4))
    if kind == "noise":
        img += rng.normal(0, rng.uniform(0.05, 0.20), img.shape)
    elif kind == "lowcontrast":
        img += rng.normal(0, rng.uniform(0.005, 0.015), img.shape)
    elif big:
        img += rng.normal(0, 0.05, img.shape)
    else:
        img += rng.normal(0, 0.01, img.shape)  # every camera has some
    img = np.clip(img, 0, 1)
    return img, (cx, cy, inner, outer)


def write_pnm(path, img, colour, bits, rng):
    height, width = img.shape
    maxval = 255 if bits == 8 else 65535
    if colour:
        tint = rng.uniform(0.85, 1.15, 3)
        planes = np.clip(img[:, :, None] * tint[None, None, :], 0, 1)
    else:
        planes = img
    samples = np.rint(planes * maxval)
    data = samples.astype(">u2" if bits == 16 else np.uint8).tobytes()
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n%d\n" % (b"P6" if colour else b"P5", width, height, maxval))
        f.write(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seed", type=int, default=16)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("out")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(args.seed)
    rows = []
    for n in range(args.count):
        kind = KINDS[n % len(KINDS)]
        img, (cx, cy, inner, outer) = make_picture(rng, kind)
        colour = rng.random() < 0.5
        bits = 16 if rng.random() < 0.2 else 8
        name = "%03d-%s.%s" % (n, kind, "ppm" if colour else "pgm")
        write_pnm(os.path.join(args.out, name), img, colour, bits, rng)
        rows.append((name, kind, cx, cy, inner, outer))
    for n in range(NONE_COUNT):
        width, height = int(rng.integers(300, 801)), int(rng.integers(300, 801))
        img = np.full((height, width), rng.uniform(0.2, 0.8))
        if n % 4 in (2, 3):
            img += texture(rng, width, height, rng.uniform(0.1, 0.3))
        if n % 4 in (1, 3):
            img += rng.normal(0, rng.uniform(0.05, 0.2), img.shape)
        name = "none-%02d.pgm" % n
        write_pnm(os.path.join(args.out, name), np.clip(img, 0, 1), False, 8, rng)
        rows.append((name, "none", 0, 0, 0, 0))
    img, (cx, cy, inner, outer) = make_picture(rng, "clean", big=True)
    write_pnm(os.path.join(args.out, "big-3400.ppm"), img, True, 8, rng)
    rows.append(("big-3400.ppm", "big", cx, cy, inner, outer))
    with open(os.path.join(args.out, "truth.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["file", "kind", "x", "y", "inner", "outer"])
        for r in rows:
            w.writerow([r[0], r[1]] + ["%.6f" % v for v in r[2:]])


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A notebook-sized tour: read the sample, find its ring, unwrap it bilinear, show the strip.

    examples/notebook_example.py [OUTPUT.png]     (default: python-example.png)

In a notebook, drop the matplotlib.use line and the savefig: the figure shows itself.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed; the figure is saved as a PNG
import matplotlib.pyplot as plt
from matplotlib.patches import Circle

import anulex

HERE = os.path.dirname(os.path.abspath(__file__))
sample = os.path.join(HERE, "..", "samples", "ring-rgb.tif")
out = sys.argv[1] if len(sys.argv) > 1 else "python-example.png"

image = anulex.read(sample)  # a NumPy array, 320 x 320 x 3, uint8
ring = anulex.detect(image)  # centre, inner, outer, residual, confidence
print(ring)

strip = anulex.unwrap(image, centre=ring.centre, inner=ring.inner, outer=ring.outer,
                      size=(76, 384), rotate=False, interpolate="bilinear")
print(strip.shape, strip.dtype)  # (76, 384, 3) uint8: rows run outward, columns around the ring

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 3.4), gridspec_kw={"width_ratios": [1, 2.4]})
left.imshow(image)
# The ring's centre counts pixels from 1 (pixel i's middle at i); matplotlib's from 0.
x, y = ring.centre[0] - 1, ring.centre[1] - 1
for radius in (ring.inner, ring.outer):
    left.add_patch(Circle((x, y), radius, fill=False, color="white", linewidth=1.2, linestyle="--"))
left.plot(x, y, "w+", markersize=10)
left.set_title("samples/ring-rgb.tif and the ring found\nconfidence %.2f" % ring.confidence, fontsize=9)
left.axis("off")
right.imshow(strip, aspect="auto")
right.set_title("anulex.unwrap(..., interpolate=\"bilinear\", rotate=False): %d x %d"
                % (strip.shape[1], strip.shape[0]), fontsize=9)
right.set_xlabel("column: around the ring")
right.set_ylabel("row: inner to outer circle")
fig.tight_layout()
fig.savefig(out, dpi=100)
print("saved", out)

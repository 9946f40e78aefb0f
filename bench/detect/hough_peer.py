#!/usr/bin/python3
"""The peer of bench/detect: OpenCV's HoughCircles, asked for the ring of each picture.

  hough_peer.py [--settings JSON] [--repeat N] FILE...

Prints the CSV of anulex-detectbench (residual and confidence empty) and the strongest circle
alone (x1, y1, r1; empty when there is none). The ring is the
strongest circle and the strongest later one whose centre lies within 5 percent of its radius
(at least 3 px) and whose radius differs by more than 10 percent; the centre is the mean of the
two. Positions are converted to the program's convention (OpenCV counts pixels from 0).
"""
import argparse
import json
import sys
import time

import cv2
import numpy as np

DEFAULT = {"method": "alt", "dp": 1.5, "param1": 100, "param2": 0.8, "blur": 0}


def circles_of(grey, s):
    img = grey
    if s["blur"]:
        img = cv2.GaussianBlur(grey, (0, 0), s["blur"])
    method = cv2.HOUGH_GRADIENT_ALT if s["method"] == "alt" else cv2.HOUGH_GRADIENT
    found = cv2.HoughCircles(img, method, dp=s["dp"], minDist=1, param1=s["param1"],
                             param2=s["param2"], minRadius=5, maxRadius=max(grey.shape))
    return [] if found is None else found[0]


def ring_of(circles):
    if len(circles) == 0:
        return None
    a = circles[0]
    for b in circles[1:30]:
        if np.hypot(a[0] - b[0], a[1] - b[1]) <= max(3.0, 0.05 * a[2]) and abs(a[2] - b[2]) > 0.1 * a[2]:
            return ((a[0] + b[0]) / 2 + 1, (a[1] + b[1]) / 2 + 1, min(a[2], b[2]), max(a[2], b[2]))
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--settings", default=json.dumps(DEFAULT))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    s = json.loads(args.settings)
    print("file,found,x,y,inner,outer,residual,confidence,ms,x1,y1,r1")
    for name in args.files:
        grey = cv2.imread(name, cv2.IMREAD_GRAYSCALE)
        if grey is None:
            print("%s: cannot be read" % name, file=sys.stderr)
            return 2
        times = []
        for _ in range(args.repeat):
            start = time.perf_counter()
            circles = circles_of(grey, s)
            times.append((time.perf_counter() - start) * 1000)
        ring = ring_of(circles)
        ms = sorted(times)[len(times) // 2]
        single = ",,," if len(circles) == 0 else ",%.4f,%.4f,%.4f" % (
            circles[0][0] + 1, circles[0][1] + 1, circles[0][2])
        if ring is None:
            print("%s,0,0,0,0,0,,,%.2f%s" % (name, ms, single))
        else:
            print("%s,1,%.4f,%.4f,%.4f,%.4f,,,%.2f%s" % ((name,) + tuple(ring) + (ms, single)))
    return 0


if __name__ == "__main__":
    sys.exit(main())

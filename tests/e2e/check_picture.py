#!/usr/bin/env python3
"""Looks at the picture as a person would: each marker's colour where its point must be.
check_picture.py SVG JSON PNG; exits non-zero with the reasons when a marker is missing."""
import json
import re
import subprocess
import sys

COLOURS = {"points": (0x1f, 0x5f, 0xbf), "centroid": (0x1a, 0x9a, 0x1a), "grid": (0xd0, 0x1c, 0x1c),
           "optimum": (0xf0, 0x8c, 0x00)}


def main():
    svg_path, json_path, png_path = sys.argv[1:4]
    svg = open(svg_path).read()
    frame = dict((k, float(v)) for k, v in re.findall(r"(minX|minY|scale|left|bottom)=([-0-9.e+]+)", svg))
    result = json.load(open(json_path))[0]

    def pixel(x, y):
        return frame["left"] + frame["scale"] * (x - frame["minX"]), frame["bottom"] - frame["scale"] * (y - frame["minY"])

    wanted = [("centroid", pixel(result["centroid"]["x"], result["centroid"]["y"]), (0, 0)),
              ("grid", pixel(result["equidistant"]["x"], result["equidistant"]["y"]), (0, 0)),
              # the optimum is a cross under the grid point's square: look on its arm
              ("optimum", pixel(result["optimum"]["x"], result["optimum"]["y"]), (10, 0))]
    markers = [place for _, place, _ in wanted]
    # a point far from every marker
    for cx, cy in re.findall(r'<circle cx="([-0-9.]+)" cy="([-0-9.]+)" r="[23]\.00"/>', svg.split('id="legend"')[0]):
        place = (float(cx), float(cy))
        if all(abs(place[0] - m[0]) > 20 or abs(place[1] - m[1]) > 20 for m in markers):
            wanted.append(("points", place, (0, 0)))
            break
    arguments = [png_path]
    for _, (x, y), (dx, dy) in wanted:
        arguments += [str(x + dx), str(y + dy)]
    found = subprocess.run([sys.executable, sys.argv[0].replace("check_picture.py", "png_pixel.py")] + arguments,
                           capture_output=True, text=True, check=True).stdout.split("\n")
    failures = 0
    for (name, place, _), line in zip(wanted, found):
        colour = tuple(int(c) for c in line.split())
        if max(abs(a - b) for a, b in zip(colour, COLOURS[name])) > 40:
            print(f"{name}: colour {colour} at {place}, not {COLOURS[name]}")
            failures += 1
    if len(wanted) < 4:
        print("no point far from the markers to look at")
    sys.exit(1 if failures else 0)


main()

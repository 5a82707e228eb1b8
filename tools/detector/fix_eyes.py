#!/usr/bin/python3
"""Replaces located eye labels that a second labeller contradicts.

usage: fix_eyes.py LOCATED.csv SECOND.txt OUT.csv [LIMIT]

LOCATED.csv: `file,x1,y1,x2,y2` (vox_bunchgraph label-eyes). SECOND.txt:
found faces in detect-eval's format (`name,score,cx,cy,side,x1,y1,x2,y2`;
the README's dlib program on a list of the portraits: eyes the means of
landmarks 36-41 and 42-47). Where the two disagree by more than LIMIT
(0.25 by default) eye distances on either eye, the portrait takes the
second labeller's eyes, moved by the median offset between the two labellers
where they agree (within 0.1; eye-contour means sit slightly below the
pupils), so the replaced labels follow the same convention as the rest.
Portraits the second labeller misses keep their labels. Prints the count
and the replaced names on standard error.
"""
import math
import os
import statistics
import sys


def ordered(v):
    x1, y1, x2, y2 = v
    return (x1, y1, x2, y2) if x1 <= x2 else (x2, y2, x1, y1)


def frame(v):
    """Eye midpoint, unit vector along the eyes, and eye distance."""
    x1, y1, x2, y2 = v
    d = math.hypot(x2 - x1, y2 - y1)
    return (0.5 * (x1 + x2), 0.5 * (y1 + y2)), ((x2 - x1) / d, (y2 - y1) / d), d


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    limit = float(sys.argv[4]) if len(sys.argv) > 4 else 0.25
    located = []
    for line in open(sys.argv[1]):
        p = line.strip().split(",")
        if len(p) == 5:
            located.append((p[0], ordered(tuple(map(float, p[1:])))))
    second = {}
    for line in open(sys.argv[2]):
        p = line.strip().split(",")
        if len(p) == 9 and not line.startswith("#"):
            second.setdefault(os.path.basename(p[0]), []).append(ordered(tuple(map(float, p[5:9]))))
    pairs = {}
    for name, e in located:
        if name not in second:
            continue
        m = ((e[0] + e[2]) / 2, (e[1] + e[3]) / 2)
        s = min(second[name], key=lambda v: math.hypot((v[0] + v[2]) / 2 - m[0], (v[1] + v[3]) / 2 - m[1]))
        d = math.hypot(s[2] - s[0], s[3] - s[1])
        error = max(math.hypot(s[0] - e[0], s[1] - e[1]), math.hypot(s[2] - e[2], s[3] - e[3])) / d
        pairs[name] = (e, s, error)
    # Each located eye in the second labeller's eye frame (along, across, in eye distances).
    offsets = [[], [], [], []]
    for e, s, error in pairs.values():
        if error > 0.1:
            continue
        (mx, my), (ux, uy), d = frame(s)
        for k in (0, 1):
            dx, dy = e[2 * k] - s[2 * k], e[2 * k + 1] - s[2 * k + 1]
            offsets[2 * k].append((dx * ux + dy * uy) / d)
            offsets[2 * k + 1].append((-dx * uy + dy * ux) / d)
    shift = [statistics.median(o) for o in offsets]
    replaced = []
    with open(sys.argv[3], "w") as out:
        for name, e in located:
            if name in pairs and pairs[name][2] > limit:
                s = pairs[name][1]
                _, (ux, uy), d = frame(s)
                e = tuple(s[2 * k + j] + d * (shift[2 * k] * (ux, uy)[j] + shift[2 * k + 1] * (-uy, ux)[j])
                          for k in (0, 1) for j in (0, 1))
                replaced.append(name)
            out.write("%s,%.2f,%.2f,%.2f,%.2f\n" % ((name,) + tuple(e)))
    sys.stderr.write("offset (along, across; left, right eye) %s; replaced %d of %d: %s\n" % (
        " ".join("%+.3f" % v for v in shift), len(replaced), len(located), " ".join(replaced)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Splits recall and eye errors of a webcam set by how its frames were made
(evaluation aid).

usage: eval_conditions.py LIST.csv CONDITIONS.csv FOUND.txt

LIST.csv and FOUND.txt as for eval_bands.py; CONDITIONS.csv is the one
make_camera_eval_set.py writes (camera, window, eye distance in the
tracking picture, faults). Prints found / faces and the mean eye error per
camera and window, per eye-distance band (the search's range starts at
18 px) and per fault (a frame may have several).
"""
import collections
import math
import sys

from eval_bands import best_match, read_found, read_truth


def main():
    truth = read_truth(sys.argv[1])
    found = read_found(sys.argv[3])
    groups = collections.OrderedDict()
    for line in open(sys.argv[2]):
        p = line.strip().split(",")
        if p[0] not in truth:
            continue
        t = truth[p[0]]
        f = best_match(t, found.get(p[0], []))
        d = math.hypot(t[2] - t[0], t[3] - t[1])
        error = max(math.hypot(f[0] - t[0], f[1] - t[1]), math.hypot(f[2] - t[2], f[3] - t[3])) / d if f else None
        eye = float(p[3])
        band = "eye 18-23 px" if eye < 23 else "eye 23-36 px" if eye < 36 else "eye 36-69 px"
        faults = p[4].split()
        keys = ["all", p[1] + " " + p[2], band] + [k for k in faults if not k.startswith("q")]
        if not set(faults) & {"dark", "bright", "side"}:
            keys.append("exposure and light right")
        for key in keys:
            g = groups.setdefault(key, [0, []])
            g[0] += 1
            if error is not None:
                g[1].append(error)
    for key, (n, errors) in groups.items():
        mean = sum(errors) / len(errors) if errors else float("nan")
        print("%-26s %3d/%3d  recall %.3f  eye error mean %.3f" % (key, len(errors), n, len(errors) / n, mean))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Splits a webcam set's recall by whether the person wears glasses
(evaluation aid).

usage: eval_glasses.py [--fold K] DATA_DIR CONGRESS_EYES.csv SMILING_EYES.csv
                       GLASSES.txt EVAL_DIR FOUND.txt [FRAMES_PER_FACE]

EVAL_DIR is a set made by make_camera_eval_set.py with the same fold, eye
lists and FRAMES_PER_FACE (3 by default); its frames are laid face by face
in held_out_faces' order, so frame k shows face k // FRAMES_PER_FACE.
GLASSES.txt is congress_glasses.txt ('glasses NAME' / 'unsure NAME').
Prints found / faces and the mean eye error for London, Congress with
glasses, without, unsure, each split by eye distance in the tracking
picture (18-25 px, the bottom of the range a webcam gives, and above).
"""
import collections
import math
import os
import sys

import make_camera_eval_set
import make_eval_set
from eval_bands import best_match, read_found, read_truth


def read_glasses(path):
    kinds = {}
    for line in open(path):
        p = line.split()
        if len(p) == 2 and not line.startswith("#"):
            kinds[p[1]] = p[0]
    return kinds


def main():
    argv = make_eval_set.take_fold_option(sys.argv)
    if len(argv) < 7:
        sys.exit(__doc__)
    data, congress_labels, smiling_labels, glasses, eval_dir, found_path = argv[1:7]
    per_face = int(argv[7]) if len(argv) > 7 else 3
    faces = make_camera_eval_set.held_out_faces(data, congress_labels, smiling_labels)
    kinds = read_glasses(glasses)
    truth = read_truth(os.path.join(eval_dir, "faces.csv"))
    found = read_found(found_path)
    eyes = {}
    for line in open(os.path.join(eval_dir, "conditions.csv")):
        p = line.strip().split(",")
        if p[0] in truth:
            eyes[p[0]] = float(p[3])
    groups = collections.OrderedDict()
    for name, t in sorted(truth.items()):
        count = int(name.rsplit("_", 1)[1].split(".")[0])
        subset, path = faces[count // per_face][:2]
        if subset != name.split("/")[-1].split("_")[0]:
            sys.exit("%s: the set was not made with these lists, fold and frames a face" % name)
        kind = "london" if subset == "london" else "congress " + kinds.get(os.path.basename(path), "none")
        f = best_match(t, found.get(name, []))
        d = math.hypot(t[2] - t[0], t[3] - t[1])
        error = max(math.hypot(f[0] - t[0], f[1] - t[1]), math.hypot(f[2] - t[2], f[3] - t[3])) / d if f else None
        band = "eye 18-25 px" if eyes[name] < 25 else "eye 25+ px"
        for key in (kind, kind + ", " + band):
            g = groups.setdefault(key, [0, []])
            g[0] += 1
            if error is not None:
                g[1].append(error)
    for key in sorted(groups):
        n, errors = groups[key]
        mean = sum(errors) / len(errors) if errors else float("nan")
        print("%-36s %3d/%3d  recall %.3f  eye error mean %.3f" % (key, len(errors), n, len(errors) / n, mean))


if __name__ == "__main__":
    main()

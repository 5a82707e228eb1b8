#!/usr/bin/python3
"""Moves the Congress eye truth of an evaluation set to other eye labels.

usage: relabel_eval.py DATA_DIR OLD_EYES.csv NEW_EYES.csv EVAL/congress.csv > OUT.csv

make_eval_set.py pastes each held-out portrait by the similarity that takes
its OLD_EYES eyes to the listed eyes, two frames per portrait in portrait
order. The same similarity takes the portrait's NEW_EYES eyes into the
frame, so the pictures stay the same and only the truth changes (used to
score against feature-located pupils instead of the OpenCV teacher's).
"""
import os
import sys


def held_out(i):
    return i % 5 == 4


def read_eyes(path):
    eyes = {}
    for line in open(path):
        p = line.strip().split(",")
        if len(p) == 5:
            eyes[p[0]] = tuple(map(float, p[1:]))
    return eyes


def main():
    data, old_path, new_path, listed = sys.argv[1:5]
    old, new = read_eyes(old_path), read_eyes(new_path)
    files = sorted(f for f in os.listdir(os.path.join(data, "faces", "congress")) if f.endswith(".jpg"))
    portraits = [f for i, f in enumerate(files) if held_out(i) and f in old]
    rows = [line.strip().split(",") for line in open(listed) if line.strip()]
    if len(rows) != 2 * len(portraits):
        sys.exit("%s: %d rows for %d portraits" % (listed, len(rows), len(portraits)))
    for n, row in enumerate(rows):
        o, w = old[portraits[n // 2]], new[portraits[n // 2]]
        e1, e2 = complex(o[0], o[1]), complex(o[2], o[3])
        t1, t2 = complex(float(row[1]), float(row[2])), complex(float(row[3]), float(row[4]))
        a = (t2 - t1) / (e2 - e1)
        b = t1 - a * e1
        g1, g2 = a * complex(w[0], w[1]) + b, a * complex(w[2], w[3]) + b
        print("%s,%.2f,%.2f,%.2f,%.2f" % (row[0], g1.real, g1.imag, g2.real, g2.imag))


if __name__ == "__main__":
    main()

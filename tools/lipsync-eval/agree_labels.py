#!/usr/bin/env python3
"""The truth only where two aligners agree: writes the first label file's
phone wherever the second gives the same phone (both folded to the 39
phonemes) and "-" (not scored by vox_lipsync_eval) elsewhere, on a grid of
4 ms.

    agree_labels.py FIRST.lab SECOND.lab OUT.lab"""
import os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../acoustic"))
import phones

STEP = 0.004


def at(segments, t):
    for s, e, p in segments:
        if s <= t < e:
            return phones.fold(p) or "sil"
    return "sil"


def main():
    first, second = phones.read_labels(sys.argv[1]), phones.read_labels(sys.argv[2])
    end = max(first[-1][1] if first else 0.0, second[-1][1] if second else 0.0)
    out = []
    for i in range(int(round(end / STEP))):
        t = (i + 0.5) * STEP
        a, b = at(first, t), at(second, t)
        label = a if a == b else "-"
        if out and out[-1][2] == label:
            out[-1] = (out[-1][0], (i + 1) * STEP, label)
        else:
            out.append((i * STEP, (i + 1) * STEP, label))
    phones.write_labels(sys.argv[3], out)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Scores of the tracked and off-face patches by their offset from the face.

usage: presence_bands.py WEIGHTS.cpp LIST CLIP_DIR...

WEIGHTS.cpp: a table presence-train wrote; LIST: one patch PREFIX a line
(run-dumps.sh's PREFIX.bin / PREFIX.csv); CLIP_DIR: the folders holding
each clip's truth (CLIP.csv). Random patches are left aside. Prints, per
band of the patch centre's distance from the true face centre (in face
sides, patches of 0.8-1.25 times the face's side) and for centred patches
scaled about 0.6 and 1.6 times, the score quantiles and the share scoring
0 and 1 or more.
"""
import array
import math
import os
import re
import sys


def bands_of(d, r):
    if 0.8 <= r <= 1.25:
        for top, name in ((0.1, 'centred (d <= 0.1)'), (0.2, 'd 0.1-0.2'), (0.3, 'd 0.2-0.3'),
                          (0.4, 'd 0.3-0.4 (a third off)'), (0.6, 'd 0.4-0.6')):
            if d < top or (top == 0.1 and d <= top):
                return name
        return 'd 0.6 or more'
    if d <= 0.15 and 0.55 <= r <= 0.65:
        return 'centred, side 0.55-0.65'
    if d <= 0.15 and 1.5 <= r <= 1.7:
        return 'centred, side 1.5-1.7'
    return None


def main():
    text = open(sys.argv[1]).read()
    weights = [float(v) for v in re.findall(r'^\s+(-?[0-9.e+-]+)f,$', text, re.M)]
    bias = float(re.search(r'kPresenceBias = (-?[0-9.e+-]+)f', text).group(1))
    size = len(weights)
    bands = {}
    for prefix in open(sys.argv[2]).read().split():
        name = os.path.basename(prefix).rsplit('-', 1)[0]
        paths = [d + '/' + name + '.csv' for d in sys.argv[3:] if os.path.exists(d + '/' + name + '.csv')]
        if not paths:
            sys.exit('%s: no truth' % name)
        truth = {}
        for line in open(paths[0]):
            f = line.strip().split(',')
            if len(f) >= 10:
                truth[int(f[0])] = (float(f[8]), float(f[9]), float(f[6]), f[7] == '1')
        features = array.array('f')
        with open(prefix + '.bin', 'rb') as b:
            features.frombytes(b.read())
        for i, line in enumerate(open(prefix + '.csv')):
            f = line.split(',')
            if f[1] == '1':
                continue
            x, y, side = float(f[3]), float(f[4]), float(f[5])
            cx, cy, face, shown = truth.get(int(f[0]), (0.0, 0.0, 0.0, False))
            if not shown or face <= 0:
                continue
            band = bands_of(math.hypot(x - cx, y - cy) / face, side / face)
            if band:
                row = features[i * size:(i + 1) * size]
                bands.setdefault(band, []).append(bias + sum(w * v for w, v in zip(weights, row)))
    for band in sorted(bands):
        v = sorted(bands[band])
        q = lambda a: v[int(a * (len(v) - 1))]
        print('%-26s %6d  1 %% %6.2f  5 %% %6.2f  median %6.2f  99 %% %6.2f  0 or more %5.1f %%  1 or more %5.1f %%' %
              (band, len(v), q(0.01), q(0.05), q(0.5), q(0.99), 100.0 * sum(z >= 0 for z in v) / len(v),
               100.0 * sum(z >= 1 for z in v) / len(v)))


if __name__ == '__main__':
    main()

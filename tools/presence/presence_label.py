#!/usr/bin/env python3
"""Labels the patches track-eval --patches wrote for one clip from its truth.

usage: presence_label.py PREFIX TRUTH.csv  -> PREFIX.lab (one label a patch:
1 a face, 0 no face, -1 left out).

A patch is a face when its centre lies within a fifth of the face's side
of the face's centre at 0.75-1.35 times its size, and no face when the
face does not show, the patch's centre lies 0.3 of the face's side or more
away, or its side is at most 0.65 or at least 1.55 times the face's (a
square slid or scaled off the face is no face); patches in between are
left out.
"""
import math
import sys


def main():
    prefix, truth_path = sys.argv[1], sys.argv[2]
    truth = {}
    for line in open(truth_path):
        f = line.strip().split(',')
        if len(f) >= 10:
            truth[int(f[0])] = (float(f[8]), float(f[9]), float(f[6]), f[7] == '1')
    out = []
    for line in open(prefix + '.csv'):
        f = line.strip().split(',')
        frame, x, y, side = int(f[0]), float(f[3]), float(f[4]), float(f[5])
        cx, cy, fside, shown = truth.get(frame, (0.0, 0.0, 0.0, False))
        if not shown or fside <= 0:
            out.append(0)
            continue
        d = math.hypot(x - cx, y - cy) / fside
        ratio = side / fside
        if d <= 0.2 and 0.75 <= ratio <= 1.35:
            out.append(1)
        elif d >= 0.3 or ratio <= 0.65 or ratio >= 1.55:
            out.append(0)
        else:
            out.append(-1)
    with open(prefix + '.lab', 'w') as f:
        f.write(''.join('%d\n' % v for v in out))


if __name__ == '__main__':
    main()

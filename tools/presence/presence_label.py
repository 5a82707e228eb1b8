#!/usr/bin/env python3
"""Labels the patches track-eval --patches wrote for one clip from its truth.

usage: presence_label.py PREFIX TRUTH.csv  -> PREFIX.lab (one label a patch:
1 a face, 0 no face, -1 left out).

A patch is a face when its centre lies within a quarter of the face's side
of the face's centre at 0.7-1.4 times its size, and no face when the face
does not show or the patch's centre lies more than 0.75 of the larger side
away; patches in between (half on a face) are left out.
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
        d = math.hypot(x - cx, y - cy)
        ratio = side / fside
        if d <= 0.25 * fside and 0.7 <= ratio <= 1.4:
            out.append(1)
        elif d > 0.75 * max(side, fside):
            out.append(0)
        else:
            out.append(-1)
    with open(prefix + '.lab', 'w') as f:
        f.write(''.join('%d\n' % v for v in out))


if __name__ == '__main__':
    main()

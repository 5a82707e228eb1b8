#!/usr/bin/env python3
"""Contact sheets of the Congress portraits' eye regions, to list glasses
wearers by eye.

usage: glasses_sheets.py DATA_DIR CONGRESS_EYES.csv OUT_DIR [PER_SHEET]

Each labelled portrait's eye band (2.4 eye distances wide, 1.1 high, about
the labelled eyes) is cut out, scaled to 180x82 and drawn with its index in
the sorted file list (the index that decides the fold: i % 5). The sheets are
OUT_DIR/sheet_NN.png; congress_glasses.txt lists the indices read off them.
"""
import math
import os
import sys

import cv2
import numpy as np

import make_eval_set

CELL_W, CELL_H, COLS = 180, 82, 8


def eye_band(picture, e1, e2):
    """The eye band turned level, as a CELL_W x CELL_H picture."""
    (x1, y1), (x2, y2) = sorted([e1, e2])
    d = math.hypot(x2 - x1, y2 - y1)
    angle = math.degrees(math.atan2(y2 - y1, x2 - x1))
    s = CELL_W / (2.4 * d)
    cx, cy = 0.5 * (x1 + x2), 0.5 * (y1 + y2)
    m = cv2.getRotationMatrix2D((cx, cy), angle, s)
    m[0, 2] += CELL_W / 2 - cx
    m[1, 2] += CELL_H * 0.45 - cy
    return cv2.warpAffine(picture, m, (CELL_W, CELL_H), flags=cv2.INTER_CUBIC, borderMode=cv2.BORDER_REPLICATE)


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    data, labels, out_dir = sys.argv[1:4]
    per_sheet = int(sys.argv[4]) if len(sys.argv) > 4 else 96
    folder = os.path.join(data, "faces", "congress")
    eyes = make_eval_set.read_eyes(labels)
    files = sorted(f for f in os.listdir(folder) if f.endswith(".jpg"))
    cells = [(i, n) for i, n in enumerate(files) if n in eyes]
    os.makedirs(out_dir, exist_ok=True)
    for sheet in range(0, len(cells), per_sheet):
        part = cells[sheet:sheet + per_sheet]
        rows = (len(part) + COLS - 1) // COLS
        canvas = np.full((rows * (CELL_H + 14), COLS * CELL_W, 3), 255, np.uint8)
        for k, (i, name) in enumerate(part):
            e = eyes[name]
            band = eye_band(cv2.imread(os.path.join(folder, name)), e[:2], e[2:])
            y, x = (k // COLS) * (CELL_H + 14), (k % COLS) * CELL_W
            canvas[y + 14:y + 14 + CELL_H, x:x + CELL_W] = band
            cv2.putText(canvas, str(i), (x + 2, y + 12), cv2.FONT_HERSHEY_SIMPLEX, 0.45, (0, 0, 255), 1)
        cv2.imwrite(os.path.join(out_dir, "sheet_%02d.png" % (sheet // per_sheet)), canvas)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The peer: OpenCV's frontal Haar cascade (Debian opencv-data, python3-opencv)
on the pictures of a detect-eval list, printed in detect-eval's found-face
format so `detect-eval --detections` scores both the same way.

Settings: the frontal cascade `default` (haarcascade_frontalface_default) or
`alt2`, scale factor 1.1, 3 neighbours (or N), minimum box 30 px; the score is
the cascade's level weight. The box is turned into detect-eval's face square by
its eyes: OpenCV's box has its eyes at 0.30 and 0.70 of its width and 0.38
of its height down (the same rule label_congress.py uses, so Congress eye
errors favour the peer); side = eye distance / 0.6.

usage: opencv_baseline.py [--cascade default|alt2] [--neighbors N] LIST.csv > FOUND.txt
"""
import os
import sys

import cv2

# The cascades as Debian's opencv-data ships them.
CASCADES = "/usr/share/opencv4/haarcascades/"


def main():
    args = sys.argv[1:]
    cascade, neighbors = "default", 3
    while len(args) > 1 and args[0].startswith("--"):
        if args[0] == "--cascade" and args[1] in ("default", "alt2"):
            cascade = args[1]
        elif args[0] == "--neighbors":
            neighbors = int(args[1])
        else:
            sys.exit(__doc__)
        args = args[2:]
    if len(args) != 1:
        sys.exit(__doc__)
    list_path = args[0]
    base = os.path.dirname(list_path)
    cc = cv2.CascadeClassifier(CASCADES + "haarcascade_frontalface_" + cascade + ".xml")
    with open(list_path) as f:
        names = [line.split(",")[0] for line in f if line.strip()]
    for name in names:
        gray = cv2.imread(os.path.join(base, name), cv2.IMREAD_GRAYSCALE)
        boxes, _, weights = cc.detectMultiScale3(gray, scaleFactor=1.1, minNeighbors=neighbors, minSize=(30, 30),
                                                 outputRejectLevels=True)
        for (x, y, w, h), s in zip(boxes, weights):
            e1 = (x + 0.30 * w, y + 0.38 * h)
            e2 = (x + 0.70 * w, y + 0.38 * h)
            side = (e2[0] - e1[0]) / 0.6
            cx, cy = 0.5 * (e1[0] + e2[0]), e1[1] + 0.25 * side
            print("%s,%.4f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f" % (name, float(s), cx, cy, side, e1[0], e1[1], e2[0], e2[1]))


if __name__ == "__main__":
    main()

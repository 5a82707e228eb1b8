#!/usr/bin/python3
"""Rough teacher eye labels for face pictures (training aid, not shipped).

OpenCV's frontal face cascade finds the face; its eye cascade, run in the
face box's upper half, gives the eyes when it finds exactly one in each half
of the box, otherwise the eyes are put at the box's mean eye places
(0.30 and 0.70 of its width, 0.38 of its height down). Portraits without a
face are left out. Writes `file,left_eye_x,left_eye_y,right_eye_x,right_eye_y`
in top-row-first pixels.

usage: label_congress.py DATA_DIR OUT.csv [FOLDER]

FOLDER is relative to DATA_DIR/faces (default: congress; the London smiling
pictures are london/smiling_front). tools/bunchgraph's `label-eyes` then
refines these rough eyes to the pupils the training uses.
"""
import os
import sys

import cv2

CASCADES = "/usr/share/opencv4/haarcascades/"


def main():
    data, out_path = sys.argv[1], sys.argv[2]
    face_cc = cv2.CascadeClassifier(CASCADES + "haarcascade_frontalface_default.xml")
    eye_cc = cv2.CascadeClassifier(CASCADES + "haarcascade_eye.xml")
    folder = os.path.join(data, "faces", sys.argv[3] if len(sys.argv) > 3 else "congress")
    rows = []
    kinds = {"eyes": 0, "box": 0, "none": 0}
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".jpg"):
            continue
        gray = cv2.imread(os.path.join(folder, name), cv2.IMREAD_GRAYSCALE)
        faces = face_cc.detectMultiScale(gray, 1.05, 4, minSize=(30, 30))
        if len(faces) == 0:
            kinds["none"] += 1
            continue
        x, y, w, h = max(faces, key=lambda f: f[2] * f[3])
        left = (x + 0.30 * w, y + 0.38 * h)
        right = (x + 0.70 * w, y + 0.38 * h)
        upper = gray[y:y + h // 2, x:x + w]
        eyes = eye_cc.detectMultiScale(upper, 1.05, 3, minSize=(w // 8, w // 8), maxSize=(w // 3, w // 3))
        centres = [(x + ex + ew / 2, y + ey + eh / 2) for ex, ey, ew, eh in eyes]
        lefts = [c for c in centres if c[0] < x + w / 2]
        rights = [c for c in centres if c[0] >= x + w / 2]
        if len(lefts) == 1 and len(rights) == 1 and abs(lefts[0][1] - rights[0][1]) < 0.1 * w:
            left, right = lefts[0], rights[0]
            kinds["eyes"] += 1
        else:
            kinds["box"] += 1
        rows.append("%s,%.1f,%.1f,%.1f,%.1f" % (name, left[0], left[1], right[0], right[1]))
    with open(out_path, "w") as f:
        f.write("\n".join(rows) + "\n")
    print(kinds, file=sys.stderr)


if __name__ == "__main__":
    main()

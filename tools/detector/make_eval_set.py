#!/usr/bin/python3
"""Builds the detector's held-out evaluation set (evaluation aid, not shipped).

Held-out faces (every fifth London person in id order, every fifth Congress
portrait in file order; the trainer skips the same ones) are pasted with a
feathered oval into crops of held-out face-free pictures (every fifth in
path order) at 176x144 and 320x240, face side (as the detector reports it:
eye distance / 0.6) 30 to 115 px, turned by up to 5 degrees. Face-free frames
(crops and whole pictures) measure false positives. Pictures are written
top row first; the CSVs follow detect-eval's format
`picture,left_eye_x,left_eye_y,right_eye_x,right_eye_y` (eyes empty for
face-free pictures): london.csv (hand-placed pupils), congress.csv (teacher
eyes from label_congress.py), nonfaces.csv and all.csv.

usage: make_eval_set.py [--fold K] DATA_DIR CONGRESS_EYES.csv OUT_DIR

--fold K takes the items of fold K (index % 5 == K) in place of the
held-out fold 4: a development set from training items, for choosing
thresholds without looking at the held-out set (the trainer leaves the
fold out when given --dev-fold K).
"""
import math
import os
import random
import sys

import cv2
import numpy as np


# The fold the sets are made from: 4 is the held-out fold the trainer
# skips; another (--fold K) makes a development set from training items.
FOLD = 4


def held_out(i):
    return i % 5 == FOLD


def take_fold_option(argv):
    """Removes `--fold K` from argv and sets the fold; returns argv."""
    global FOLD
    if "--fold" in argv:
        k = argv.index("--fold")
        FOLD = int(argv[k + 1])
        if not 0 <= FOLD <= 4:
            sys.exit("--fold takes 0 to 4")
        argv = argv[:k] + argv[k + 2:]
    return argv


def london_faces(data):
    folder = os.path.join(data, "faces", "london", "neutral_front")
    tems = sorted(f for f in os.listdir(folder) if f.endswith(".tem"))
    faces = []
    for i, tem in enumerate(tems):
        if not held_out(i):
            continue
        with open(os.path.join(folder, tem)) as f:
            values = f.read().split()
        x0, y0, x1, y1 = map(float, values[1:5])
        if x0 > x1:
            x0, y0, x1, y1 = x1, y1, x0, y0
        faces.append((os.path.join(folder, tem[:-4] + ".jpg"), (x0, y0), (x1, y1)))
    return faces


def read_eyes(labels):
    """Eye labels `file,x1,y1,x2,y2` by file name."""
    eyes = {}
    with open(labels) as f:
        for line in f:
            p = line.strip().split(",")
            if len(p) == 5:
                eyes[p[0]] = tuple(map(float, p[1:]))
    return eyes


def congress_faces(data, labels):
    folder = os.path.join(data, "faces", "congress")
    eyes = read_eyes(labels)
    files = sorted(f for f in os.listdir(folder) if f.endswith(".jpg"))
    faces = []
    for i, name in enumerate(files):
        if held_out(i) and name in eyes:
            e = eyes[name]
            faces.append((os.path.join(folder, name), (e[0], e[1]), (e[2], e[3])))
    return faces


def nonface_pictures(data):
    root = os.path.join(data, "nonfaces")
    files = []
    for dirpath, _, names in os.walk(root):
        files += [os.path.join(dirpath, n) for n in names if n.endswith(".jpg")]
    files.sort()
    return [f for i, f in enumerate(files) if held_out(i)]


def crop(rng, picture, w, h):
    ph, pw = picture.shape[:2]
    scale = rng.uniform(max(w / pw, h / ph), max(w / pw, h / ph) * 2.0)
    cw, ch = int(w / scale), int(h / scale)
    x, y = rng.randint(0, pw - cw), rng.randint(0, ph - ch)
    return cv2.resize(picture[y:y + ch, x:x + cw], (w, h), interpolation=cv2.INTER_AREA)


def warp_by_eyes(picture, s1, s2, t1, t2, w, h):
    """A w x h picture: `picture` moved by the similarity that takes its eyes
    s1, s2 to t1, t2 (bilinear, edges repeated)."""
    src = np.float32([s1, s2, (s1[0] - (s2[1] - s1[1]), s1[1] + (s2[0] - s1[0]))])
    dst = np.float32([t1, t2, (t1[0] - (t2[1] - t1[1]), t1[1] + (t2[0] - t1[0]))])
    m = cv2.getAffineTransform(src, dst)
    return cv2.warpAffine(picture, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def paste(rng, frame, face, e1, e2):
    h, w = frame.shape[:2]
    side = rng.uniform(30, min(115, 0.8 * h))
    d = 0.6 * side
    angle = math.radians(rng.uniform(-5, 5))
    # Face centre 0.25 side below the eye midpoint (top row first).
    cx = rng.uniform(0.6 * side, w - 0.6 * side)
    cy = rng.uniform(0.7 * side, h - 0.7 * side)
    mx, my = cx + 0.25 * side * math.sin(angle), cy - 0.25 * side * math.cos(angle)
    t1 = (mx - 0.5 * d * math.cos(angle), my - 0.5 * d * math.sin(angle))
    t2 = (mx + 0.5 * d * math.cos(angle), my + 0.5 * d * math.sin(angle))
    sd = math.hypot(e2[0] - e1[0], e2[1] - e1[1])
    k = d / sd
    small = cv2.resize(face, None, fx=k, fy=k, interpolation=cv2.INTER_AREA)
    warped = warp_by_eyes(small, (e1[0] * k, e1[1] * k), (e2[0] * k, e2[1] * k), t1, t2, w, h)
    mask = np.zeros((h, w), np.float32)
    cv2.ellipse(mask, (int(round(cx)), int(round(cy - 0.1 * side))), (int(0.62 * side), int(0.85 * side)),
                math.degrees(angle), 0, 360, 1.0, -1)
    mask = cv2.GaussianBlur(mask, (0, 0), max(1.0, 0.06 * side))[..., None]
    out = (mask * warped + (1 - mask) * frame).astype(np.uint8)
    return out, t1, t2


def main():
    data, labels, out_dir = take_fold_option(sys.argv)[1:4]
    rng = random.Random(22 + 1000 * (4 - FOLD))
    os.makedirs(os.path.join(out_dir, "pics"), exist_ok=True)
    backgrounds = [cv2.imread(p) for p in nonface_pictures(data)]
    lists = {"london": [], "congress": [], "nonfaces": []}
    count = 0
    for subset, faces in (("london", london_faces(data)), ("congress", congress_faces(data, labels))):
        for path, e1, e2 in faces:
            face = cv2.imread(path)
            for w, h in ((176, 144), (320, 240)):
                frame = crop(rng, rng.choice(backgrounds), w, h)
                frame, t1, t2 = paste(rng, frame, face, e1, e2)
                name = "pics/%s_%04d.png" % (subset, count)
                count += 1
                cv2.imwrite(os.path.join(out_dir, name), frame)
                lists[subset].append("%s,%.2f,%.2f,%.2f,%.2f" % (name, t1[0], t1[1], t2[0], t2[1]))
    for i, bg in enumerate(backgrounds):
        for w, h in ((176, 144), (320, 240)):
            for k in range(3):
                name = "pics/nonface_%03d_%d_%d.png" % (i, w, k)
                cv2.imwrite(os.path.join(out_dir, name), crop(rng, bg, w, h))
                lists["nonfaces"].append(name + ",,,,")
        ph, pw = bg.shape[:2]
        k = 320.0 / max(pw, ph)
        name = "pics/nonface_%03d_whole.png" % i
        cv2.imwrite(os.path.join(out_dir, name), cv2.resize(bg, (int(pw * k), int(ph * k)), interpolation=cv2.INTER_AREA))
        lists["nonfaces"].append(name + ",,,,")
    write_lists(out_dir, lists)


def write_lists(out_dir, lists):
    """One CSV per subset and all.csv with every row."""
    every = []
    for subset, rows in lists.items():
        with open(os.path.join(out_dir, subset + ".csv"), "w") as f:
            f.write("\n".join(rows) + "\n")
        every += rows
    with open(os.path.join(out_dir, "all.csv"), "w") as f:
        f.write("\n".join(every) + "\n")
    print({k: len(v) for k, v in lists.items()})


if __name__ == "__main__":
    main()

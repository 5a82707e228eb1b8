#!/usr/bin/python3
"""Builds the detector's held-out webcam set (evaluation aid, not shipped).

Held-out faces (every fifth London person in id order: neutral pictures with
hand-placed pupils and smiling pictures with located eyes; every fifth
Congress portrait in file order with located eyes; the trainer skips the
same ones) are laid with a feathered oval into held-out face-free pictures
(every fifth in path order) as a webcam shows them: a 320x240 or 640x480
colour camera frame, turned by up to 5 degrees (the search reports upright
eye lines: a larger turn alone moves an eye by more than 4 % of the eye
distance; the head-clip figures cover turned heads), with webcam faults drawn
per frame (defocus blur, under- or over-exposure and gamma, light from one
side, sensor noise, 4:2:0 chroma with JPEG block compression). The frame
is then fitted into the tracking size 176x144 as the camera path fits it
(bilinear, shape kept, black bands), either whole or through the example
host's arm's-length window (the centred 11:9 window of 3/4 of the frame's
width). Face sizes are drawn in the tracking picture: eye distance 18 to 69
px (face sides 30 to 115, the search's range), half of the faces between
18 and 27 px, near the bottom of the range. Face-free frames go through the
same steps. Pictures are written top row first at the tracking size; the
CSVs follow detect-eval's format (eyes in the tracking picture): faces.csv,
london.csv, congress.csv, nonfaces.csv, all.csv, and conditions.csv (the
faults of each frame, for splitting the scores).

usage: make_camera_eval_set.py [--fold K] [--worn] DATA_DIR CONGRESS_EYES.csv SMILING_EYES.csv OUT_DIR [FRAMES_PER_FACE [MAX_TURN]]

--fold K makes a development set from training fold K (make_eval_set.py).
--worn gives every face frame what a person at a desk often shows, each at
its own odds and at least one, drawn by this script's own code (not the
trainer's): dark-rimmed glasses with tinted lenses, a headset (band over
the head, ear cups, sometimes a microphone boom), backlight (a bright
background, the face under-exposed and flat) and a face looking slightly
down (foreshortened below the eyes). Their names join the faults in
conditions.csv. The face placements and faults are drawn as without it.
"""
import math
import os
import random
import sys

import cv2
import numpy as np

import make_eval_set
from make_eval_set import congress_faces, london_faces, nonface_pictures, read_eyes, warp_by_eyes, write_lists

TRACK_W, TRACK_H = 176, 144


def held_out_faces(data, congress_labels, smiling_labels):
    """London neutral pictures (hand-placed pupils) each followed by the same
    person's smiling pictures (located eyes), then the Congress portraits."""
    smiling_eyes = read_eyes(smiling_labels)
    smiling = os.path.join(data, "faces", "london", "smiling_front")
    faces = []
    for path, e1, e2 in london_faces(data):
        faces.append(("london", path, e1, e2))
        person = os.path.basename(path)[:3]
        for name in sorted(os.listdir(smiling)):
            if name.startswith(person) and name in smiling_eyes:
                e = smiling_eyes[name]
                faces.append(("london", os.path.join(smiling, name), (e[0], e[1]), (e[2], e[3])))
    return faces + [("congress", p, e1, e2) for p, e1, e2 in congress_faces(data, congress_labels)]


def background(rng, picture, w, h):
    ph, pw = picture.shape[:2]
    scale = rng.uniform(max(w / pw, h / ph), max(w / pw, h / ph) * 1.8)
    cw, ch = min(pw, int(math.ceil(w / scale))), min(ph, int(math.ceil(h / scale)))
    x, y = rng.randint(0, pw - cw), rng.randint(0, ph - ch)
    out = cv2.resize(picture[y:y + ch, x:x + cw], (w, h), interpolation=cv2.INTER_AREA)
    return cv2.flip(out, 1) if rng.random() < 0.5 else out


def paste(rng, frame, face, e1, e2, d, cx, cy, angle, backlight=None):
    """Lays the face with eye distance d, eye midpoint (cx, cy), turned by angle;
    backlight = (gain, kept contrast, background opening) or None."""
    h, w = frame.shape[:2]
    if e1[0] > e2[0]:
        e1, e2 = e2, e1
    c, s = math.cos(angle), math.sin(angle)
    t1 = (cx - 0.5 * d * c, cy - 0.5 * d * s)
    t2 = (cx + 0.5 * d * c, cy + 0.5 * d * s)
    sd = math.hypot(e2[0] - e1[0], e2[1] - e1[1])
    k = min(1.0, 1.5 * d / sd)
    small = cv2.resize(face, None, fx=k, fy=k, interpolation=cv2.INTER_AREA) if k < 1 else face
    warped = warp_by_eyes(small, (e1[0] * k, e1[1] * k), (e2[0] * k, e2[1] * k), t1, t2, w, h)
    side = d / 0.6
    # Face centre 0.25 side below the eye midpoint (top row first).
    fx, fy = cx - 0.25 * side * s, cy + 0.25 * side * c
    mask = np.zeros((h, w), np.float32)
    ax, ay = rng.uniform(0.58, 0.68) * side, rng.uniform(0.8, 0.92) * side
    cv2.ellipse(mask, (int(round(fx + 0.1 * side * s)), int(round(fy - 0.1 * side * c))), (int(ax), int(ay)),
                math.degrees(angle), 0, 360, 1.0, -1)
    mask = cv2.GaussianBlur(mask, (0, 0), max(1.0, 0.05 * side))[..., None]
    warped = warped.astype(np.float32)
    frame = frame.astype(np.float32)
    if backlight is not None:
        gain, keep, opening = backlight
        inside = mask[..., 0] > 0.5
        mean = warped[inside].mean(axis=0) if inside.any() else 128.0
        warped = np.clip(gain * (mean + keep * (warped - mean)), 0, 255)
        frame = 255.0 - opening * (255.0 - frame)
    return (mask * warped + (1 - mask) * frame), t1, t2


def draw_worn(wrng, frame, cx, cy, d, angle, worn):
    """Glasses, a headset and a downward look on a float BGR frame (top row
    first) about the eye midpoint (cx, cy), eye distance d."""
    side = d / 0.6
    c, s = math.cos(angle), math.sin(angle)

    def at(u, v):  # face-local (sides; v down) to frame pixels
        return (cx + side * (u * c - v * s), cy + side * (u * s + v * c))

    def pt(p):  # fixed-point for cv2's sub-pixel drawing
        return (int(round(p[0] * 16)), int(round(p[1] * 16)))

    if "down" in worn:
        below, above = wrng.uniform(0.8, 0.95), wrng.uniform(0.85, 1.0)
        h, w = frame.shape[:2]
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
        u = ((xs - cx) * c + (ys - cy) * s) / side
        v = (-(xs - cx) * s + (ys - cy) * c) / side
        fade = np.clip((1.1 - np.maximum(np.abs(u), np.abs(v))) / 0.35, 0, 1)
        sv = v + fade * (np.where(v > 0, v / below, v * above) - v)
        mx = (cx + side * (u * c - sv * s)).astype(np.float32)
        my = (cy + side * (u * s + sv * c)).astype(np.float32)
        frame = cv2.remap(frame, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    if "glasses" in worn:
        a, b = wrng.uniform(0.12, 0.18), wrng.uniform(0.07, 0.12)
        lift = wrng.uniform(-0.04, 0.01)
        thick = max(1, int(round(wrng.uniform(0.015, 0.05) * side)))
        tone = wrng.uniform(5, 70)
        colour = (tone, tone * wrng.uniform(0.9, 1.1), tone * wrng.uniform(0.9, 1.2))
        tint = wrng.uniform(0.7, 1.0)
        lens = np.zeros(frame.shape[:2], np.float32)
        for sign in (-1, 1):
            centre = pt(at(sign * 0.3, lift))
            axes = (int(a * side * 16), int(b * side * 16))
            cv2.ellipse(lens, centre, axes, math.degrees(angle), 0, 360, 1.0, -1, cv2.LINE_AA, 4)
        frame = frame * (1 - (1 - tint) * lens)[..., None]
        top = lift - b * wrng.uniform(0.3, 0.8)
        for sign in (-1, 1):
            centre = pt(at(sign * 0.3, lift))
            axes = (int(a * side * 16), int(b * side * 16))
            cv2.ellipse(frame, centre, axes, math.degrees(angle), 0, 360, colour, thick, cv2.LINE_AA, 4)
            cv2.line(frame, pt(at(sign * (0.3 + a), top)), pt(at(sign * 0.55, top)), colour, thick, cv2.LINE_AA, 4)
        cv2.line(frame, pt(at(-(0.3 - a), top)), pt(at(0.3 - a, top)), colour, thick, cv2.LINE_AA, 4)
    if "headset" in worn:
        tone = wrng.uniform(10, 70)
        colour = (tone, tone, tone * wrng.uniform(0.9, 1.3))
        radius = wrng.uniform(0.56, 0.68)
        band = max(1, int(round(wrng.uniform(0.035, 0.08) * side)))
        cup_u, cup_v = wrng.uniform(0.5, 0.62), wrng.uniform(0.02, 0.22)
        start = math.degrees(math.atan2(cup_v, cup_u))
        cv2.ellipse(frame, pt(at(0, 0)), (int(radius * side * 16), int(radius * side * 16)), math.degrees(angle),
                    180 - start, 360 + start, colour, band, cv2.LINE_AA, 4)
        cups = (-1, 1) if wrng.random() < 0.85 else (wrng.choice((-1, 1)),)
        for sign in cups:
            axes = (int(wrng.uniform(0.07, 0.13) * side * 16), int(wrng.uniform(0.13, 0.22) * side * 16))
            cv2.ellipse(frame, pt(at(sign * cup_u, cup_v)), axes, math.degrees(angle), 0, 360, colour, -1,
                        cv2.LINE_AA, 4)
        if wrng.random() < 0.5:
            sign = wrng.choice(cups)
            end = at(sign * wrng.uniform(0.08, 0.25), wrng.uniform(0.45, 0.65))
            cv2.line(frame, pt(at(sign * cup_u, cup_v)), pt(end), colour,
                     max(1, int(round(wrng.uniform(0.015, 0.035) * side))), cv2.LINE_AA, 4)
    return frame


def webcam(rng, frame, cx, cy, side):
    """Webcam faults on a float BGR frame; returns the uint8 frame and the faults' names."""
    h, w = frame.shape[:2]
    kinds = []
    img = frame / 255.0
    # Light from one side: a ramp across the face, the far side darker.
    if rng.random() < 0.35:
        a = rng.uniform(0.35, 0.75)
        theta = rng.uniform(-0.5, 0.5) + (0 if rng.random() < 0.5 else math.pi)
        xs = (np.arange(w)[None, :] - cx) * math.cos(theta) + (np.arange(h)[:, None] - cy) * math.sin(theta)
        ramp = np.clip(xs / (0.7 * side), -1, 1)
        img = img * (1 + a * ramp)[..., None]
        kinds.append("side")
    # Exposure and gamma: dark, bright or about right.
    r = rng.random()
    if r < 0.25:
        gain = rng.uniform(0.25, 0.5)
        kinds.append("dark")
    elif r < 0.4:
        gain = rng.uniform(1.5, 2.2)
        kinds.append("bright")
    else:
        gain = rng.uniform(0.7, 1.3)
    gamma = rng.uniform(0.75, 1.35)
    img = np.clip(img * gain, 0, 1) ** gamma
    # Defocus blur.
    if rng.random() < 0.6:
        sigma = rng.uniform(0.5, 1.6) if w <= 320 else rng.uniform(0.6, 2.2)
        img = cv2.GaussianBlur(img, (0, 0), sigma)
        kinds.append("blur")
    # Sensor noise, stronger in the dark frames the camera amplifies.
    sigma = rng.uniform(1.0, 4.0) * (1.6 if gain < 0.6 else 1.0)
    npr = np.random.default_rng(rng.randrange(1 << 30))
    img = img * 255.0 + npr.normal(0.0, sigma, img.shape) + npr.normal(0.0, 0.5 * sigma, img.shape[:2])[..., None]
    out = np.clip(img, 0, 255).astype(np.uint8)
    # 4:2:0 chroma and block compression.
    q = rng.randint(30, 85)
    ok, jpg = cv2.imencode(".jpg", out, [cv2.IMWRITE_JPEG_QUALITY, q])
    out = cv2.imdecode(jpg, cv2.IMREAD_COLOR)
    kinds.append("q%d" % (q // 10 * 10))
    return out, kinds


def fit(frame, window):
    """The camera path's fit into 176x144: bilinear, shape kept, centred on black."""
    x, y, w, h = window
    part = frame[y:y + h, x:x + w]
    wide = w * TRACK_H >= h * TRACK_W
    scale = TRACK_W / w if wide else TRACK_H / h
    sw, sh = min(TRACK_W, int(w * scale + 0.5)), min(TRACK_H, int(h * scale + 0.5))
    small = cv2.resize(part, (sw, sh), interpolation=cv2.INTER_LINEAR)
    out = np.zeros((TRACK_H, TRACK_W, 3), np.uint8)
    ox, oy = (0, (TRACK_H - sh + 1) // 2) if wide else ((TRACK_W - sw + 1) // 2, 0)
    out[oy:oy + sh, ox:ox + sw] = small
    return out, scale, ox, oy


def arm_window(w, h):
    ww = min(176.0 * 0.094 * w / 22.0, w, h * 176.0 / 144.0)
    ww = int(ww / 2) * 2
    wh = min(int(ww * 144.0 / 176.0 / 2) * 2, h // 2 * 2)
    return (int((w - ww) / 4) * 2, int((h - wh) / 4) * 2, ww, wh)


def main():
    argv = make_eval_set.take_fold_option(sys.argv)
    worn_set = "--worn" in argv
    argv = [a for a in argv if a != "--worn"]
    wrng = random.Random(59 + 1000 * (4 - make_eval_set.FOLD))
    data, congress_labels, smiling_labels, out_dir = argv[1:5]
    per_face = int(argv[5]) if len(argv) > 5 else 3
    max_turn = float(argv[6]) if len(argv) > 6 else 5.0
    rng = random.Random(35 + 1000 * (4 - make_eval_set.FOLD))
    os.makedirs(os.path.join(out_dir, "pics"), exist_ok=True)
    backgrounds = [cv2.imread(p) for p in nonface_pictures(data)]
    faces = held_out_faces(data, congress_labels, smiling_labels)
    lists = {"london": [], "congress": [], "nonfaces": []}
    conditions = []
    count = 0

    def camera_setup():
        cw, ch = (320, 240) if rng.random() < 0.5 else (640, 480)
        window = arm_window(cw, ch) if rng.random() < 0.5 else (0, 0, cw, ch)
        return cw, ch, window

    for subset, path, e1, e2 in faces:
        face = cv2.imread(path)
        for _ in range(per_face):
            cw, ch, window = camera_setup()
            wx, wy, ww, wh = window
            scale = min(TRACK_W / ww, TRACK_H / wh)
            # Eye distance in the tracking picture: half near the bottom of the range.
            t = rng.uniform(18.0, 27.0) if rng.random() < 0.5 else math.exp(rng.uniform(math.log(27.0), math.log(69.0)))
            d = t / scale
            side = d / 0.6
            angle = math.radians(rng.uniform(-max_turn, max_turn))
            # Eye midpoint inside the window, the face square within it.
            cx = wx + rng.uniform(0.55 * side, ww - 0.55 * side)
            cy = wy + rng.uniform(0.45 * side, wh - 0.8 * side)
            frame = background(rng, rng.choice(backgrounds), cw, ch).astype(np.float32)
            worn = []
            while worn_set and not worn:
                worn = [k for k, odds in (("glasses", 0.6), ("headset", 0.45), ("backlight", 0.45), ("down", 0.45))
                        if wrng.random() < odds]
            light = (wrng.uniform(0.45, 0.8), wrng.uniform(0.5, 0.85), wrng.uniform(0.15, 0.5)) \
                if "backlight" in worn else None
            frame, t1, t2 = paste(rng, frame, face, e1, e2, d, cx, cy, angle, light)
            if worn:
                frame = draw_worn(wrng, frame, cx, cy, d, angle, worn)
            frame, kinds = webcam(rng, frame, cx, cy + 0.25 * side, side)
            kinds = worn + kinds
            picture, s, ox, oy = fit(frame, window)
            # Pixel centres through the bilinear fit (OpenCV's convention).
            p1 = ((t1[0] - wx + 0.5) * s - 0.5 + ox, (t1[1] - wy + 0.5) * s - 0.5 + oy)
            p2 = ((t2[0] - wx + 0.5) * s - 0.5 + ox, (t2[1] - wy + 0.5) * s - 0.5 + oy)
            name = "pics/%s_%04d.png" % (subset, count)
            count += 1
            cv2.imwrite(os.path.join(out_dir, name), picture)
            lists[subset].append("%s,%.2f,%.2f,%.2f,%.2f" % (name, p1[0], p1[1], p2[0], p2[1]))
            conditions.append("%s,%dx%d,%s,%.1f,%s" % (name, cw, ch, "arm" if ww != cw else "whole",
                                                      math.hypot(p2[0] - p1[0], p2[1] - p1[1]), " ".join(kinds)))
    free = len(lists["london"]) + len(lists["congress"])
    for k in range(free):
        cw, ch, window = camera_setup()
        frame = background(rng, backgrounds[k % len(backgrounds)], cw, ch).astype(np.float32)
        frame, kinds = webcam(rng, frame, rng.uniform(0, cw), rng.uniform(0, ch), rng.uniform(60, 250) * cw / 640)
        picture = fit(frame, window)[0]
        name = "pics/nonface_%04d.png" % k
        cv2.imwrite(os.path.join(out_dir, name), picture)
        lists["nonfaces"].append(name + ",,,,")
        conditions.append("%s,%dx%d,%s,,%s" % (name, cw, ch, "arm" if window[2] != cw else "whole", " ".join(kinds)))
    write_lists(out_dir, lists)
    with open(os.path.join(out_dir, "faces.csv"), "w") as f:
        f.write("\n".join(lists["london"] + lists["congress"]) + "\n")
    with open(os.path.join(out_dir, "conditions.csv"), "w") as f:
        f.write("picture,camera,window,eye_distance,faults\n" + "\n".join(conditions) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""headclip: webcam-like test clips of photographed heads on a shell of their own.

The head is not the tracker's head model: a face photograph is mapped onto a
smooth shell (an ellipsoid with a modest nose, brow, eye-socket, lip, cheek
and chin relief, a neck and shoulders below), ray-cast through a perspective
camera of 60 degrees across, over a photograph background, then given a
webcam's faults (changing gain, a side light, slight blur, sensor noise,
JPEG compression). Writes what track-eval reads:

  CLIP.y4m  4:2:0, 15 fps
  CLIP.csv  frame,yaw,pitch,roll,origin x,origin y,face side,shown,face centre x,y
  CLIP.eyes frame,x1,y1,x2,y2 (the pupils, for frames that show the face)

Clip pixels, top row first. Signs as track-eval's own renderer writes them:
yaw > 0 turns the face towards the picture's left, pitch > 0 lifts it,
roll > 0 turns it anticlockwise on the screen. The face side is the frontal
eye distance at the eyes' depth / 0.6; the face centre is 0.25 of a side
below the middle of the eyes.

  headclip.py render --out CLIP.y4m --truth CLIP.csv --eyes CLIP.eyes
                     --face PHOTO.jpg --motion NAME --size WxH [--seed N]
                     [--background PICTURE] [--frames 300]
  headclip.py set shell-dev|shell-held|shell-held2 DATA OUT_DIR [--jobs 3]

Everything follows from the options and the seed: the same command writes
the same bytes (numpy's PCG64 generator, OpenCV's resampling and libjpeg).
"""
import argparse
import math
import os
import subprocess
import sys
from concurrent.futures import ProcessPoolExecutor

import cv2
import numpy as np

cv2.setNumThreads(1)

# The shell, in eye distances. Head frame: x to the picture's right, y up,
# z towards the camera; the ellipsoid's centre at the origin.
AX, BY, CZ = 1.18, 1.68, 1.45
SHELL = np.array([AX, BY, CZ])
EYE_Y = 0.15
MOUTH_DROP = 1.06          # pupils' line to the lips' line
PIVOT = np.array([0.0, -0.75, -0.3])  # the head turns about the top of the neck
# Body frame (turned with the head's pivot only), elliptic cylinders as
# half widths x, z, centre z, top and bottom y: the neck, and the chest
# below a shoulder cap (an ellipsoid: centre, half axes).
NECK = (0.62, 0.55, -0.25, -0.95, -3.0)
CHEST = (2.55, 1.0, -0.55, -3.3, -12.0)
SHOULDERS = (np.array([0.0, -3.3, -0.55]), np.array([2.55, 1.0, 1.0]))
FPS = 15
PORTRAIT_ZOOM = 3   # small portraits are enlarged this much for their landmarks and texture
# Congress portraits of people wearing glasses, each of index i % 5 == 4 in
# sorted name order (held out like the London people).
GLASSES = ('A000109', 'B000287', 'B000652', 'B001232', 'B001242', 'B001280', 'C000243', 'C000556', 'C001046',
           'E000288', 'F000457', 'G000558')
HFOV = math.radians(60.0)
MOTIONS = ('nod', 'yawsweep', 'edge', 'zoom', 'pitchroll', 'jumps', 'leave', 'mixed', 'free')
# Tracking pixels per clip pixel through the tracker's arm's-length window
# (176 x 144 -> 132 x 108, 320 x 240 -> 240 x 196, 640 x 480 -> 480 x 392,
# each tracked at 176 x 144) and that window.
ARM = {176: (132, 108), 320: (240, 196), 640: (480, 392)}


def gauss(x, y, x0, y0, sx, sy):
    return np.exp(-0.5 * (((x - x0) / sx) ** 2 + ((y - y0) / sy) ** 2))


def relief(x, y):
    """Height added along z to the ellipsoid's front, eye distances."""
    tip = EYE_Y - 0.6
    # Nose: a ridge from the brow's middle to the tip, growing towards it.
    s = np.clip((EYE_Y + 0.05 - y) / (EYE_Y + 0.05 - tip), 0.0, 1.0)
    below = np.where(y < tip, np.exp(-0.5 * ((y - tip) / 0.07) ** 2), 1.0)
    top = np.clip((EYE_Y + 0.15 - y) / 0.12, 0.0, 1.0)  # smooth into the brow
    nose = (0.06 + 0.2 * s) * below * top * np.exp(-0.5 * (x / (0.08 + 0.07 * s)) ** 2)
    brow = 0.07 * gauss(np.abs(x), y, 0.42, EYE_Y + 0.27, 0.3, 0.09)
    sockets = -0.1 * (gauss(x, y, -0.5, EYE_Y, 0.17, 0.11) + gauss(x, y, 0.5, EYE_Y, 0.17, 0.11))
    lips = 0.05 * gauss(x, y, 0.0, EYE_Y - MOUTH_DROP, 0.28, 0.09)
    chin = 0.08 * gauss(x, y, 0.0, EYE_Y - 1.55, 0.3, 0.12)
    cheeks = 0.05 * gauss(np.abs(x), y, 0.68, EYE_Y - 0.38, 0.2, 0.2)
    return nose + brow + sockets + lips + chin + cheeks


def front_weight(x, y):
    # The relief fades out towards the shell's outline.
    r = (x / AX) ** 2 + (y / BY) ** 2
    return np.clip((0.92 - r) / 0.3, 0.0, 1.0)


# The relief (faded towards the outline) and its slopes, tabulated on the
# front, looked up at the nearest step (0.004 eye distances: below a pixel
# for faces up to 250 px between the eyes).
STEP = 0.004
_GX, _GY = np.meshgrid(np.arange(-AX, AX + STEP, STEP), np.arange(-BY, BY + STEP, STEP))
RELIEF = (relief(_GX, _GY) * front_weight(_GX, _GY)).astype(np.float32)
RELIEF_DY, RELIEF_DX = (g.astype(np.float32) for g in np.gradient(RELIEF, STEP))


def lookup(table, x, y):
    ix = np.clip(np.rint((x + AX) / STEP).astype(np.int32), 0, table.shape[1] - 1)
    iy = np.clip(np.rint((y + BY) / STEP).astype(np.int32), 0, table.shape[0] - 1)
    return table[iy, ix]


def surface_z(x, y):
    base = CZ * np.sqrt(np.maximum(0.0, 1.0 - (x / AX) ** 2 - (y / BY) ** 2))
    return base + relief(x, y) * front_weight(x, y)


def rotation(yaw, pitch, roll):
    """Head frame to camera frame (camera: x right, y up, z towards the viewer)."""
    a, b, c = math.radians(-yaw), math.radians(-pitch), math.radians(roll)
    ry = np.array([[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]])
    rx = np.array([[1, 0, 0], [0, math.cos(b), -math.sin(b)], [0, math.sin(b), math.cos(b)]])
    rz = np.array([[math.cos(c), -math.sin(c), 0], [math.sin(c), math.cos(c), 0], [0, 0, 1]])
    return ry @ rx @ rz


def nearest_root(a, b, c):
    """The smaller root of a t^2 + b t + c where it is real and positive, else inf."""
    disc = b * b - 4 * a * c
    ok = disc >= 0
    t = (-b - np.sqrt(np.where(ok, disc, 0.0))) / (2 * a)
    return np.where(ok & (t > 0), t, np.inf)


def ellipsoid_hit(o, d, centre, axes):
    """Nearest t > 0 of rays o + t d (d: 3 x N) on an ellipsoid (centre: 3, or
    3 x N, one per ray), inf where missed."""
    oc = (o[:, None] - np.reshape(centre, (3, -1))) / axes[:, None]
    ds = d / axes[:, None]
    return nearest_root(np.sum(ds * ds, axis=0), 2.0 * np.sum(oc * ds, axis=0), np.sum(oc * oc, axis=0) - 1.0)


def head_hit(o, d):
    """Rays in the head frame on the shell with its relief: t, and the hit's x, y, z."""
    zoff = np.zeros(d.shape[1])
    t = np.full(d.shape[1], np.inf)
    for _ in range(4):
        t = ellipsoid_hit(o, d, np.stack([np.zeros_like(zoff), np.zeros_like(zoff), zoff]), SHELL)
        hit = np.isfinite(t)
        tt = np.where(hit, t, 0.0)
        x = o[0] + tt * d[0]
        y = o[1] + tt * d[1]
        target = lookup(RELIEF, x, y)
        zoff = np.where(hit, 0.5 * zoff + 0.5 * target, zoff)
    tt = np.where(np.isfinite(t), t, 0.0)
    return t, o[0] + tt * d[0], o[1] + tt * d[1], o[2] + tt * d[2], zoff


def cylinder_hit(o, d, cylinder):
    """Nearest t > 0 of rays on an upright elliptic cylinder between its top and bottom, inf where missed."""
    rx, rz, cz, top, bottom = cylinder
    ox, oz = o[0] / rx, (o[2] - cz) / rz
    dx, dz = d[0] / rx, d[2] / rz
    a = dx * dx + dz * dz
    upright = a > 1e-12   # rays along the axis never meet the side
    t = np.where(upright, nearest_root(np.where(upright, a, 1.0), 2 * (ox * dx + oz * dz), ox * ox + oz * oz - 1), np.inf)
    y = o[1] + t * d[1]
    return np.where(np.isfinite(t) & (y < top) & (y > bottom), t, np.inf)


class Photo:
    """The face photograph with its pupils and lips, at several sizes."""

    def __init__(self, path, tem=None, points=None):
        """tem: a London template; else points: pupils and lips' middle of
        the picture enlarged PORTRAIT_ZOOM times (small portraits)."""
        image = cv2.imread(path, cv2.IMREAD_COLOR)
        if image is None:
            raise SystemExit('%s: not a readable picture' % path)
        if points is not None:
            image = cv2.resize(image, None, fx=PORTRAIT_ZOOM, fy=PORTRAIT_ZOOM, interpolation=cv2.INTER_CUBIC)
            left, right, mouth = (np.array(points[k:k + 2], dtype=float) for k in (0, 2, 4))
        else:
            points = np.loadtxt(tem, skiprows=1, max_rows=189)
            left, right = points[0], points[1]        # pupils, picture's left first
            mouth = 0.5 * (points[96] + points[101])  # the lips' meeting line, middle
        ipd = float(np.hypot(*(right - left)))
        self.levels = []
        scale = 1.0
        while True:
            small = image if scale == 1.0 else cv2.resize(image, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
            self.levels.append((ipd * scale, small.astype(np.float32), left * scale, right * scale, mouth * scale))
            if ipd * scale < 24:
                break
            scale *= 0.5

    def level(self, eyes_px):
        """The smallest copy with at least 1.5 texels per picture pixel."""
        for lv in reversed(self.levels):
            if lv[0] >= 1.5 * eyes_px:
                return lv
        return self.levels[0]


def texture_coords(lv, x, y):
    _, _, left, right, mouth = lv
    mid = 0.5 * (left + right)
    ux = right - left                    # one eye distance to the right
    uy = (mid - mouth) / MOUTH_DROP      # one eye distance up
    return (mid[0] + x * ux[0] + (y - EYE_Y) * uy[0], mid[1] + x * ux[1] + (y - EYE_Y) * uy[1])


def squeeze_sides(x):
    # The shell's outline maps a little inside the photographed head's, so
    # the photograph's own background stays off the shell.
    k = 0.75 * AX
    ax = np.abs(x)
    return np.where(ax <= k, x, np.sign(x) * (k + 0.6 * (ax - k)))


class Background:
    def __init__(self, path, w, h, rng, backlight):
        if path:
            pic = cv2.imread(path, cv2.IMREAD_COLOR)
            if pic is None:
                raise SystemExit('%s: not a readable picture' % path)
        else:  # a plain wall with a soft gradient
            base = rng.uniform(90, 200, 3)
            g = np.linspace(0.85, 1.1, 480)[:, None, None] * np.linspace(0.95, 1.05, 640)[None, :, None]
            pic = np.clip(base[None, None, :] * g, 0, 255).astype(np.uint8)
        cover = 1.45 * max(w / pic.shape[1], h / pic.shape[0])
        self.pic = cv2.resize(pic, None, fx=cover, fy=cover, interpolation=cv2.INTER_AREA).astype(np.float32)
        self.pic = cv2.GaussianBlur(self.pic, (0, 0), 0.6 + 0.4 * rng.random())  # a little out of focus
        if backlight:
            self.pic = np.minimum(255.0, self.pic * 1.45 + 40)
        self.w, self.h = w, h

    def view(self, fx, fy):
        """The frame's part of the picture; fx, fy in 0..1 across its free room."""
        ph, pw = self.pic.shape[:2]
        x0 = int(round(fx * (pw - self.w)))
        y0 = int(round(fy * (ph - self.h)))
        return self.pic[y0:y0 + self.h, x0:x0 + self.w].copy()


def smooth_noise(rng, n, period, amplitude):
    """Sum of three sines of random phase: a slow random wander of about amplitude."""
    t = np.arange(n)
    out = np.zeros(n)
    for k in range(3):
        p = period * rng.uniform(0.6, 1.4) / (k + 1)
        out += rng.uniform(0.5, 1.0) / (k + 1) * np.sin(2 * np.pi * t / p + rng.uniform(0, 2 * np.pi))
    return amplitude * out / 1.5


def motion_plan(name, n, w, h, rng):
    """Per frame: yaw, pitch, roll (degrees), face centre x, y and eye distance
    (clip pixels, the eye distance as at frontal), and the face's state
    (0 shown, 1 covered, 2 away)."""
    aw, ah = ARM[w]
    zoom = 176.0 / aw                    # tracking pixels per clip pixel (arm window)
    wx, wy = (w - aw) / 2, (h - ah) / 2
    t = np.arange(n)
    yaw = smooth_noise(rng, n, 120, 4)
    pitch = smooth_noise(rng, n, 140, 3)
    roll = smooth_noise(rng, n, 160, 3)
    te = np.full(n, rng.uniform(20, 32))    # eye distance at the tracking size
    cx = w / 2 + smooth_noise(rng, n, 150, 0.04 * aw)
    cy = h / 2 + smooth_noise(rng, n, 170, 0.03 * ah)
    state = np.zeros(n, dtype=int)
    sign = rng.choice([-1, 1])
    if name == 'nod':
        # Nodding from the first frame on, to +-20.
        period = rng.uniform(60, 90)
        pitch = sign * 20 * np.sin(2 * np.pi * t / period)
    elif name == 'yawsweep':
        period = rng.uniform(90, 120)
        phase = rng.uniform(0, 2 * np.pi)
        yaw = 30 * np.sin(2 * np.pi * t / period + phase)
        # Restarts while turned: covered once, out of the picture once, each
        # mid-sweep (|yaw| 15-25 and growing).
        turning = np.where((np.abs(yaw) > 15) & (np.abs(yaw) < 25) & (np.abs(np.gradient(yaw)) > 0.5)
                           & (np.sign(np.gradient(yaw)) == np.sign(yaw)))[0]
        first = turning[(turning > 40) & (turning < 120)]
        second = turning[(turning > 170) & (turning < 250)]
        if len(first):
            s = first[0]
            state[s:s + rng.integers(8, 16)] = 1
        if len(second):
            s = second[0]
            state[s:s + rng.integers(10, 20)] = 2
    elif name == 'edge':
        # A frontal face drifting slowly until 10-25 % of its square is past
        # the window's edge, held there, and back; two edges.
        yaw = smooth_noise(rng, n, 120, 3)
        side = te[0] / zoom / 0.6
        edges = rng.permutation(['left', 'right', 'top', 'bottom'])[:2]
        cx = np.full(n, w / 2.0)
        cy = np.full(n, h / 2.0)
        for k, edge in enumerate(edges):
            past = rng.uniform(0.1, 0.25)
            start = 20 + 140 * k
            ramp = np.clip((t - start) / 50.0, 0, 1) - np.clip((t - start - 80) / 40.0, 0, 1)
            ramp = np.where(t < start + 140, ramp, 0) if k == 0 else ramp
            if edge in ('left', 'right'):
                far = aw / 2 - side / 2 + past * side
                cx = cx + (-1 if edge == 'left' else 1) * far * ramp
            else:
                far = ah / 2 - side / 2 + past * side
                # The face centre is a quarter side below the eyes' middle.
                cy = cy + (-1 if edge == 'top' else 1) * far * ramp
        cx = cx + smooth_noise(rng, n, 60, 0.02 * side)
    elif name == 'zoom':
        # Slowly away to the least size (14 px between the eyes at the
        # tracking size), held, and back.
        big = rng.uniform(30, 40)
        f = np.clip(t / 130.0, 0, 1) - np.clip((t - 170) / 130.0, 0, 1)
        te = big * (14.0 / big) ** f
        yaw = smooth_noise(rng, n, 120, 8)
    elif name == 'pitchroll':
        # A large face (50-60 px between the eyes at the tracking size)
        # nodding and leaning.
        te = np.full(n, rng.uniform(50, 60))
        if h == 144:
            te = np.minimum(te, 52)
        pitch = 18 * np.sin(2 * np.pi * t / rng.uniform(70, 100) + rng.uniform(0, 6.3))
        roll = 18 * np.sin(2 * np.pi * t / rng.uniform(90, 130) + rng.uniform(0, 6.3))
    elif name == 'jumps':
        side = te[0] / zoom / 0.6
        cx = np.zeros(n)
        cy = np.zeros(n)
        s = 0
        x, y = w / 2, h / 2
        while s < n:
            length = int(rng.integers(35, 60))
            cx[s:s + length] = x
            cy[s:s + length] = y
            s += length
            x = wx + side * 0.6 + rng.random() * (aw - 1.2 * side)
            y = wy + side * 0.6 + rng.random() * (ah - 1.2 * side)
        cx = cx + smooth_noise(rng, n, 60, 0.03 * side)
        yaw = smooth_noise(rng, n, 100, 10)
    elif name == 'leave':
        # Out of the picture sideways (sliding out over 8 frames) and back,
        # then covered.
        side = te[0] / zoom / 0.6
        s, length = int(rng.integers(60, 80)), int(rng.integers(20, 45))
        out = -side if rng.random() < 0.5 else w + side
        slide = np.clip((t - s + 8) / 8.0, 0, 1) - np.clip((t - s - length) / 8.0, 0, 1)
        cx = cx + (out - cx) * slide
        state[s:s + length] = 2
        c, clen = int(rng.integers(170, 200)), int(rng.integers(20, 40))
        state[c:c + clen] = 1
        yaw = smooth_noise(rng, n, 100, 12)
    elif name == 'mixed':
        yaw = smooth_noise(rng, n, 110, 22)
        pitch = smooth_noise(rng, n, 130, 12)
        roll = smooth_noise(rng, n, 150, 10)
        te = rng.uniform(22, 34) * np.exp(smooth_noise(rng, n, 160, 0.3))
    elif name == 'free':
        state[:] = 2
    else:
        raise SystemExit('unknown motion %s (one of %s)' % (name, ', '.join(MOTIONS)))
    # Keep within the tracker's range apart from what the motion asks.
    yaw, pitch, roll = np.clip(yaw, -30, 30), np.clip(pitch, -20, 20), np.clip(roll, -20, 20)
    return yaw, pitch, roll, cx, cy, te / zoom, state


def to_y4m_frame(bgr):
    """Full-range BT.601 4:2:0, as the C420jpeg tag says."""
    f = bgr.astype(np.float32)
    b, g, r = f[..., 0], f[..., 1], f[..., 2]
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 + 0.564 * (b - y)
    cr = 128 + 0.713 * (r - y)
    h, w = y.shape
    half = (w // 2, h // 2)
    cb = cv2.resize(cb, half, interpolation=cv2.INTER_AREA)
    cr = cv2.resize(cr, half, interpolation=cv2.INTER_AREA)
    planes = [np.clip(np.rint(p), 0, 255).astype(np.uint8) for p in (y, cb, cr)]
    return b'FRAME\n' + b''.join(p.tobytes() for p in planes)


def render(args):
    w, h = (int(v) for v in args.size.split('x'))
    if w not in ARM or ARM[w][1] > h:
        raise SystemExit('sizes: 176x144, 320x240, 640x480')
    rng = np.random.default_rng(args.seed)
    n = args.frames
    focal = (w / 2) / math.tan(HFOV / 2)
    pcx, pcy = (w - 1) / 2, (h - 1) / 2
    yaw, pitch, roll, fcx, fcy, eyes_px, state = motion_plan(args.motion, n, w, h, rng)
    photo = None
    if args.motion != 'free':
        points = getattr(args, 'points', None)
        photo = Photo(args.face, None if points else os.path.splitext(args.face)[0] + '.tem', points)
    backlight = rng.random() < 0.25
    bg = Background(args.background, w, h, rng, backlight)
    # Webcam: gain wander and a step (the camera's exposure), a side light
    # that moves, blur, noise and compression of the clip's own strength.
    gain = 1.0 + smooth_noise(rng, n, 200, rng.uniform(0.05, 0.15))
    step_at, step = int(rng.integers(60, 240)), rng.uniform(-0.25, 0.2)
    gain *= 1 + step * np.clip((np.arange(n) - step_at) / 10.0, 0, 1)
    light_x = smooth_noise(rng, n, 220, rng.uniform(0.0, 1.2))
    light_y = rng.uniform(0.0, 0.5)
    ambient = rng.uniform(0.45, 0.6) * (0.7 if backlight else 1.0)
    blur = rng.uniform(0.45, 1.0)
    noise = rng.uniform(1.5, 4.5)
    quality = int(rng.integers(35, 80))
    pan_x = 0.5 + smooth_noise(rng, n, 300, 0.35 if args.motion == 'free' else 0.08)
    pan_y = 0.5 + smooth_noise(rng, n, 300, 0.25 if args.motion == 'free' else 0.05)
    cover_pic = None
    ss = 2 if w <= 176 else 1                 # supersampling the smallest pictures
    W, H = w * ss, h * ss
    face_q = np.array([0.0, EYE_Y - 0.25 / 0.6, float(surface_z(np.array(0.5), np.array(EYE_Y)))])
    eye_z = float(surface_z(np.array(0.5), np.array(EYE_Y)))
    out = open(args.out, 'wb')
    out.write(b'YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n' % (w, h, FPS))
    truth = open(args.truth, 'w')
    eyes = open(args.eyes, 'w')
    for k in range(n):
        frame = bg.view(np.clip(pan_x[k], 0, 1), np.clip(pan_y[k], 0, 1))
        frame = cv2.resize(frame, (W, H), interpolation=cv2.INTER_LINEAR) if ss > 1 else frame
        R = rotation(yaw[k], pitch[k], roll[k])
        depth = focal / eyes_px[k]               # camera distance of the eyes' middle, eye distances
        # Place the pivot so that the frontal face centre lands on the asked point.
        want = np.array([(fcx[k] - pcx) * depth / focal, -(fcy[k] - pcy) * depth / focal, -depth])
        T = want - (face_q - PIVOT)
        shown = state[k] == 0

        def project(p):
            c = T + R @ (p - PIVOT)
            return pcx + focal * c[0] / -c[2], pcy - focal * c[1] / -c[2], -c[2]

        if photo is not None and state[k] != 2:
            lv = photo.level(eyes_px[k])
            # Pixels worth casting: the bounding boxes of head and body.
            corners = []
            for sx in (-1, 1):
                for sy in (-1, 1):
                    for sz in (-1, 1):
                        corners.append(T + R @ (np.array([sx * AX, sy * BY, sz * (CZ + 0.4)]) - PIVOT))
                        corners.append(T + np.array([sx * CHEST[0], -2.3 if sy > 0 else CHEST[4],
                                                     CHEST[2] + sz * CHEST[1]]) - PIVOT)
            corners = np.array(corners)
            zc = np.maximum(-corners[:, 2], 1e-3)
            us = (pcx + focal * corners[:, 0] / zc) * ss
            vs = (pcy - focal * corners[:, 1] / zc) * ss
            x0, x1 = max(0, int(us.min()) - 1), min(W, int(us.max()) + 2)
            y0, y1 = max(0, int(vs.min()) - 1), min(H, int(vs.max()) + 2)
            if x1 > x0 and y1 > y0:
                gx, gy = np.meshgrid(np.arange(x0, x1), np.arange(y0, y1))
                px = ((gx + 0.5) / ss - 0.5 - pcx) / focal
                py = -((gy + 0.5) / ss - 0.5 - pcy) / focal
                d_cam = np.stack([px.ravel(), py.ravel(), -np.ones(px.size)])
                # Head frame rays.
                o_h = R.T @ (-T) + PIVOT
                d_h = R.T @ d_cam
                th, hx, hy, hz, zoff = head_hit(o_h, d_h)
                # Body frame: translated only (the shoulders stay, the head turns).
                o_b = -T + PIVOT
                tn = cylinder_hit(o_b, d_cam, NECK)
                tc = cylinder_hit(o_b, d_cam, CHEST)
                ts = ellipsoid_hit(o_b, d_cam, SHOULDERS[0], SHOULDERS[1])
                tt = np.minimum(tc, ts)
                tb = np.minimum(tn, tt)
                use_head = np.isfinite(th) & (th <= tb)
                use_body = ~use_head & np.isfinite(tb)
                bx = o_b[0] + np.where(use_body, tb, 0) * d_cam[0]
                by = o_b[1] + np.where(use_body, tb, 0) * d_cam[1]
                bz = o_b[2] + np.where(use_body, tb, 0) * d_cam[2]
                sx = np.where(use_head, squeeze_sides(hx), bx)
                sy = np.where(use_head, hy, by)
                u, v = texture_coords(lv, sx, sy)
                tex = lv[1]
                colour = cv2.remap(tex, u.reshape(px.shape).astype(np.float32), v.reshape(px.shape).astype(np.float32),
                                   cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
                # Normals (camera frame) for the light.
                dzx = lookup(RELIEF_DX, hx, hy)
                dzy = lookup(RELIEF_DY, hx, hy)
                nh = np.stack([hx / AX ** 2, hy / BY ** 2, (hz - zoff) / CZ ** 2])
                nh /= np.linalg.norm(nh, axis=0) + 1e-9
                nh = nh + np.stack([-dzx, -dzy, np.zeros_like(dzx)]) * np.maximum(nh[2], 0)
                nh = R @ (nh / (np.linalg.norm(nh, axis=0) + 1e-9))
                nb = np.stack([(bx - SHOULDERS[0][0]) / SHOULDERS[1][0] ** 2, (by - SHOULDERS[0][1]) / SHOULDERS[1][1] ** 2,
                               (bz - SHOULDERS[0][2]) / SHOULDERS[1][2] ** 2])
                for cylinder, tcyl in ((CHEST, tc), (NECK, tn)):
                    on = use_body & (tcyl <= tb)
                    nb = np.where(on[None], np.stack([bx / cylinder[0] ** 2, np.zeros_like(bx),
                                                      (bz - cylinder[2]) / cylinder[1] ** 2]), nb)
                nb /= np.linalg.norm(nb, axis=0) + 1e-9
                normal = np.where(use_head[None], nh, nb)
                light = np.array([light_x[k], light_y, 1.0])
                light /= np.linalg.norm(light)
                shade = ambient + (1.15 - ambient) * np.maximum(0.0, light @ normal)
                mask = (use_head | use_body).reshape(px.shape)
                region = frame[y0:y1, x0:x1]
                lit = colour * shade.reshape(px.shape)[..., None]
                region[mask] = lit[mask]
                if state[k] == 1:
                    # A hand or a cup in front of the face: a patch of
                    # another picture over the face and the eyes.
                    if cover_pic is None:
                        cover_pic = cv2.GaussianBlur(bg.pic[::-1, ::-1].copy(), (0, 0), 3.0) * 0.8 + 30
                    fx_, fy_, _ = project(face_q)
                    side = eyes_px[k] / 0.6
                    cx0, cx1 = int((fx_ - 0.85 * side) * ss), int((fx_ + 0.85 * side) * ss)
                    cy0, cy1 = int((fy_ - 1.0 * side) * ss), int((fy_ + 0.9 * side) * ss)
                    cx0, cy0 = max(0, cx0), max(0, cy0)
                    cx1, cy1 = min(W, cx1), min(H, cy1)
                    if cx1 > cx0 and cy1 > cy0:
                        frame[cy0:cy1, cx0:cx1] = cover_pic[:cy1 - cy0, :cx1 - cx0]
        if ss > 1:
            frame = cv2.resize(frame, (w, h), interpolation=cv2.INTER_AREA)
        frame = frame * gain[k]
        frame = cv2.GaussianBlur(frame, (0, 0), blur)
        frame = frame + rng.normal(0.0, 1.0, frame.shape).astype(np.float32) * (noise * np.sqrt(np.maximum(frame, 4.0) / 128.0))
        frame = np.clip(np.rint(frame), 0, 255).astype(np.uint8)
        ok, jpeg = cv2.imencode('.jpg', frame, [cv2.IMWRITE_JPEG_QUALITY, quality])
        frame = cv2.imdecode(jpeg, cv2.IMREAD_COLOR)
        out.write(to_y4m_frame(frame))
        # Truth.
        ex, ey, ez = project(np.array([0.0, EYE_Y, eye_z]))
        ox, oy, _ = project(PIVOT)
        fx_, fy_, _ = project(face_q)
        side = focal / ez / 0.6
        inside = -side / 2 < fx_ < w + side / 2 and -side / 2 < fy_ < h + side / 2
        drawn = shown and inside
        truth.write('%d,%.4f,%.4f,%.4f,%.2f,%.2f,%.2f,%d,%.2f,%.2f\n' % (k, yaw[k], pitch[k], roll[k], ox, oy, side,
                                                                      1 if drawn else 0, fx_, fy_))
        if drawn:
            l = project(np.array([-0.5, EYE_Y, eye_z]))
            r = project(np.array([0.5, EYE_Y, eye_z]))
            eyes.write('%d,%.3f,%.3f,%.3f,%.3f\n' % (k, l[0], l[1], r[0], r[1]))
    out.close()
    truth.close()
    eyes.close()


# ---------------------------------------------------------------- sets

def sorted_people(data):
    folder = os.path.join(data, 'faces', 'london', 'neutral_front')
    tems = sorted(n for n in os.listdir(folder) if n.endswith('.tem'))
    return [os.path.join(folder, n[:-4] + '.jpg') for n in tems]


def sorted_pictures(data):
    root = os.path.join(data, 'nonfaces')
    paths = []
    for d in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, d)):
            paths += ['./%s/%s' % (d, n) for n in os.listdir(os.path.join(root, d)) if n.endswith('.jpg')]
    return [os.path.join(root, p[2:]) for p in sorted(paths)]


def set_list(name, data):
    """(clip name, render options) for the set: each face motion at each size
    with a person of its own (in turn), and face-free pans."""
    held = name in ('shell-held', 'shell-held2')
    # shell-held2: the same held-out people and pictures, paired and moved
    # afresh, for a rule that shell-held's figures already helped to choose.
    second = name == 'shell-held2'
    people = [p for i, p in enumerate(sorted_people(data)) if (i % 5 == 4) == held]
    pictures = [p for i, p in enumerate(sorted_pictures(data)) if (i % 5 == 4) == held]
    rows = []
    k = 0
    sizes = ('176x144', '320x240', '640x480')
    for m, motion in enumerate(MOTIONS):
        for s, size in enumerate(sizes):
            seed = (15485863 if second else 7919 if held else 104729) + 31 * k
            person = people[(k * 7 + (3 if second else 0)) % len(people)] if motion != 'free' else None
            picture = pictures[(k * 3 + (2 if second else 1)) % len(pictures)]
            # One clip in six in front of a plain wall.
            if k % 6 == 5:
                picture = None
            tag = os.path.basename(person)[:3] if person else 'free'
            rows.append(('%s-%02d-%s-%s-%s' % (name[6:], k, motion, size.split('x')[0], tag),
                         motion, size, seed, person, picture))
            k += 1
    return rows


def portrait_points(data, out_dir, tool):
    """Pupils and lips' middle of each glasses portrait (enlarged), from dlib's
    68 landmarks (track-eval-landmarks)."""
    folder = os.path.join(data, 'faces', 'congress')
    clip = os.path.join(out_dir, 'portraits.y4m')
    with open(clip, 'wb') as f:
        first = cv2.imread(os.path.join(folder, GLASSES[0] + '.jpg'), cv2.IMREAD_GRAYSCALE)
        h, w = (v * PORTRAIT_ZOOM for v in first.shape)
        H, W = h + h % 2, w + w % 2
        f.write(b'YUV4MPEG2 W%d H%d F15:1 Ip A1:1 C420jpeg\n' % (W, H))
        for name in GLASSES:
            g = cv2.imread(os.path.join(folder, name + '.jpg'), cv2.IMREAD_GRAYSCALE)
            g = cv2.resize(g, (w, h), interpolation=cv2.INTER_CUBIC)
            g = cv2.copyMakeBorder(g, 0, H - h, 0, W - w, cv2.BORDER_REPLICATE)
            f.write(b'FRAME\n' + g.tobytes() + bytes([128]) * (W * H // 2))
    out = subprocess.run([tool, clip], check=True, capture_output=True, text=True).stdout
    points = {}
    for line in out.splitlines():
        v = line.split(',')
        if len(v) == 137:
            p = np.array(v[1:], dtype=float).reshape(68, 2)
            e1, e2, mouth = p[36:42].mean(axis=0), p[42:48].mean(axis=0), 0.5 * (p[62] + p[66])
            points[GLASSES[int(v[0])]] = [float(x) for x in (*e1, *e2, *mouth)]
    os.remove(clip)
    return points


def glasses_list(data, points):
    pictures = [p for i, p in enumerate(sorted_pictures(data)) if i % 5 == 4]
    folder = os.path.join(data, 'faces', 'congress')
    motions = [m for m in MOTIONS if m != 'free']
    rows = []
    for k, name in enumerate(GLASSES):
        if name not in points:
            continue
        motion = motions[k % len(motions)]
        size = '176x144' if k < len(motions) else '320x240'
        rows.append(('glasses-%02d-%s-%s-%s' % (k, motion, size.split('x')[0], name), motion, size, 52711 + 31 * k,
                     os.path.join(folder, name + '.jpg'), pictures[(k * 5 + 2) % len(pictures)], points[name]))
    return rows


def render_row(row, out_dir):
    name, motion, size, seed, person, picture = row[:6]
    points = row[6] if len(row) > 6 else None
    base = os.path.join(out_dir, name)
    if os.path.exists(base + '.y4m') and os.path.getsize(base + '.y4m') > 0:
        return name
    a = argparse.Namespace(out=base + '.y4m.part', truth=base + '.csv', eyes=base + '.eyes', face=person,
                           motion=motion, size=size, seed=seed, background=picture, frames=300, points=points)
    render(a)
    os.replace(base + '.y4m.part', base + '.y4m')
    return name


def make_set(args):
    os.makedirs(args.out_dir, exist_ok=True)
    if args.set == 'shell-glasses':
        if not args.landmarks:
            raise SystemExit('shell-glasses needs --landmarks TRACK_EVAL_LANDMARKS (dlib\'s 68 landmarks)')
        rows = glasses_list(args.data, portrait_points(args.data, args.out_dir, args.landmarks))
    else:
        rows = set_list(args.set, args.data)
    with open(os.path.join(args.out_dir, 'clips.txt'), 'w') as f:
        for row in rows:
            name, motion, size, seed, person, picture = row[:6]
            f.write('%s --motion %s --size %s --seed %d --face %s --background %s%s\n' %
                    (name, motion, size, seed, person or '-', picture or '-',
                     ' --points ' + ','.join('%.2f' % v for v in row[6]) if len(row) > 6 else ''))
    with ProcessPoolExecutor(args.jobs) as pool:
        for name in pool.map(render_row, rows, [args.out_dir] * len(rows)):
            print(name, flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    sub = p.add_subparsers(dest='command', required=True)
    r = sub.add_parser('render')
    r.add_argument('--out', required=True)
    r.add_argument('--truth', required=True)
    r.add_argument('--eyes', required=True)
    r.add_argument('--face')
    r.add_argument('--points', type=lambda v: [float(x) for x in v.split(',')],
                   help='X1,Y1,X2,Y2,MX,MY: pupils and lips\' middle in the picture enlarged 3 times (instead of a .tem)')
    r.add_argument('--motion', required=True, choices=MOTIONS)
    r.add_argument('--size', default='320x240')
    r.add_argument('--seed', type=int, default=1)
    r.add_argument('--background')
    r.add_argument('--frames', type=int, default=300)
    s = sub.add_parser('set')
    s.add_argument('set', choices=('shell-dev', 'shell-held', 'shell-held2', 'shell-glasses'))
    s.add_argument('--landmarks', help='track-eval-landmarks, for shell-glasses')
    s.add_argument('data')
    s.add_argument('out_dir')
    s.add_argument('--jobs', type=int, default=3)
    args = p.parse_args()
    if args.command == 'render':
        if args.motion != 'free' and not args.face:
            p.error('--face is needed unless the motion is free')
        if args.points is not None and len(args.points) != 6:
            p.error('--points: X1,Y1,X2,Y2,MX,MY')
        if not 1 <= args.frames <= 100000:
            p.error('--frames: 1 to 100000')
        render(args)
    else:
        make_set(args)


if __name__ == '__main__':
    main()

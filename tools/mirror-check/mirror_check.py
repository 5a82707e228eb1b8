#!/usr/bin/env python3
"""Which way the avatar moves with a face in a camera clip.

Measures, in every frame that ko_host wrote with --camera-half, where the
avatar's head is (the pixels that are not the background's colour) and its
eyes (blue iris), and correlates that with the pose the camera clip was made
with (track-eval render's truth file, top row first).

    mirror_check.py measure --motion pitch|yaw|roll|x|y AVATAR.y4m TRUTH.csv
    mirror_check.py updown CLIP.y4m TRUTH.csv FRAME OUT.y4m OUT.csv [--amplitude PX]

`updown` makes a clip of one frame shifted only up and down (one cycle of a
sine, AMPLITUDE rows, default 18), with a truth file whose face rows follow.

What `measure` prints for each motion (goal of a mirror image in brackets):
  pitch  correlation of the face's pitch (> 0 looking up) with the avatar's
         eyes below its head top (negative: it looks up with the face)
  yaw    of the yaw (> 0: the nose toward the camera picture's left) with the
         eyes' middle right of the head's middle (positive: mirror)
  roll   of the roll (> 0: anticlockwise in the camera picture) with the
         right eye's drop below the left one (positive: mirror)
  x      of the face's column with the avatar head's column (negative: mirror)
  y      of the face's row with the avatar head's top row (positive: it goes
         up and down with the face)
Only the standard library: it runs wherever python3 does.
"""

import argparse
import math
import sys


def read_y4m(path):
    """(width, height, fps, [frame bytes]) of an 8-bit 4:2:0 stream."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"\n")
    header = data[:end].decode("ascii").split()
    if header[0] != "YUV4MPEG2":
        raise SystemExit(f"{path}: not a YUV4MPEG2 stream")
    width = height = 0
    fps = 25.0
    for token in header[1:]:
        if token[0] == "W":
            width = int(token[1:])
        elif token[0] == "H":
            height = int(token[1:])
        elif token[0] == "F":
            num, den = token[1:].split(":")
            fps = int(num) / int(den)
        elif token[0] == "C" and not token.startswith("C420"):
            raise SystemExit(f"{path}: colour space {token[1:]} is not 4:2:0")
    size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
    frames = []
    at = end + 1
    while at < len(data):
        nl = data.index(b"\n", at)
        at = nl + 1
        if at + size > len(data):
            break
        frames.append(data[at:at + size])
        at += size
    return width, height, fps, frames


def read_truth(path):
    """frame -> (yaw, pitch, roll, centre x, centre y, face x, face y)."""
    truth = {}
    with open(path) as f:
        for line in f:
            v = line.strip().split(",")
            if len(v) < 10:
                continue
            truth[int(v[0])] = tuple(float(x) for x in (v[1], v[2], v[3], v[4], v[5], v[8], v[9]))
    return truth


def measure_frame(frame, width, height, rows):
    """Head top row, head middle column, and the left and right iris centres
    (x, y) in the top `rows` rows (the avatar's half), at chroma resolution
    scaled to pixels. None when no head or no iris is seen."""
    cw = (width + 1) // 2
    ch = (height + 1) // 2
    u0 = width * height
    v0 = u0 + cw * ch
    crows = rows // 2
    # The background: the colour of the top left corner.
    by, bu, bv = frame[0], frame[u0], frame[v0]

    def rgb_blue(x, y):
        yy = frame[2 * y * width + 2 * x]
        u = frame[u0 + y * cw + x] - 128
        v = frame[v0 + y * cw + x] - 128
        return yy + 1.402 * v, yy + 1.772 * u  # red, blue (full range)

    top = None
    head_rows = []
    for y in range(crows):
        xs = []
        base = 2 * y * width
        for x in range(cw):
            if (abs(frame[base + 2 * x] - by) > 6 or abs(frame[u0 + y * cw + x] - bu) > 4
                    or abs(frame[v0 + y * cw + x] - bv) > 4):
                xs.append(x)
        if len(xs) >= 3:
            if top is None:
                top = y
            head_rows.append((y, xs))
    if top is None:
        return None
    # The top to the pixel: the first luma row near it that differs from
    # the background's.
    top_row = 2 * top
    for y in range(max(0, 2 * top - 2), min(rows, 2 * top + 2)):
        line = frame[y * width:(y + 1) * width]
        if sum(1 for v in line if abs(v - by) > 12) >= 3:
            top_row = y
            break
    # Irises: blue pixels in the upper part of the head (the shirt is teal,
    # far below).
    iris = []
    for y in range(top, min(crows, top + (crows - top) // 2)):
        for x in range(cw):
            red, blue = rgb_blue(x, y)
            if blue > red + 40 and blue > 90:
                iris.append((x, y))
    if len(iris) < 4:
        return None
    mid = sum(p[0] for p in iris) / len(iris)
    left = [p for p in iris if p[0] < mid]
    right = [p for p in iris if p[0] >= mid]
    if not left or not right:
        return None
    lx = sum(p[0] for p in left) / len(left)
    ly = sum(p[1] for p in left) / len(left)
    rx = sum(p[0] for p in right) / len(right)
    ry = sum(p[1] for p in right) / len(right)
    eye_row = 0.5 * (ly + ry)
    # The head's middle: the hair and forehead above the eyes.
    sx = n = 0
    for y, xs in head_rows:
        if y < eye_row:
            sx += sum(xs)
            n += len(xs)
    head_x = sx / n if n else 0.5 * (lx + rx)
    return {"top": top_row, "head_x": 2 * head_x, "left": (2 * lx, 2 * ly), "right": (2 * rx, 2 * ry)}


def correlation(a, b):
    n = len(a)
    if n < 3:
        return float("nan")
    ma = sum(a) / n
    mb = sum(b) / n
    sab = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    saa = sum((x - ma) ** 2 for x in a)
    sbb = sum((y - mb) ** 2 for y in b)
    if saa == 0 or sbb == 0:
        return float("nan")
    return sab / math.sqrt(saa * sbb)


def measure(args):
    width, height, fps, frames = read_y4m(args.avatar)
    truth = read_truth(args.truth)
    clip_fps = args.clip_fps
    rows = height // 2 if args.camera_half else height
    motion_value = {
        "pitch": lambda t: t[1], "yaw": lambda t: t[0], "roll": lambda t: t[2],
        "x": lambda t: t[5], "y": lambda t: t[6],
    }[args.motion]
    pose, seen = [], []
    for n, frame in enumerate(frames):
        k = round(n * clip_fps / fps) - args.lag
        if k not in truth:
            continue
        m = measure_frame(frame, width, height, rows)
        if m is None:
            continue
        lx, ly = m["left"]
        rx, ry = m["right"]
        if args.motion == "pitch":
            v = 0.5 * (ly + ry) - m["top"]
        elif args.motion == "yaw":
            v = 0.5 * (lx + rx) - m["head_x"]
        elif args.motion == "roll":
            v = ry - ly
        elif args.motion == "x":
            v = m["head_x"]
        else:
            v = m["top"]
        pose.append(motion_value(truth[k]))
        seen.append(v)
    r = correlation(pose, seen)
    print(f"{args.motion}: {len(seen)} of {len(frames)} frames measured, correlation {r:+.2f}")
    if args.verbose:
        for p, v in zip(pose, seen):
            print(f"  {p:8.2f} {v:8.2f}")
    return 0


def updown(args):
    width, height, fps, frames = read_y4m(args.clip)
    truth = read_truth(args.truth)
    if not 0 <= args.frame < len(frames) or args.frame not in truth:
        raise SystemExit(f"frame {args.frame} is not in {args.clip}")
    src = frames[args.frame]
    cw, ch = (width + 1) // 2, (height + 1) // 2
    planes = [(0, width, height), (width * height, cw, ch), (width * height + cw * ch, cw, ch)]
    count = args.frames or len(frames)
    with open(args.out, "wb") as out, open(args.out_truth, "w") as csv:
        num, den = (int(fps * 1000), 1000)
        g = math.gcd(num, den)
        out.write(f"YUV4MPEG2 W{width} H{height} F{num // g}:{den // g} Ip A1:1 C420jpeg\n".encode("ascii"))
        yaw, pitch, roll, cx, cy, fx, fy = truth[args.frame]
        for f in range(count):
            dy = round(args.amplitude * math.sin(2 * math.pi * f / count))  # rows down
            out.write(b"FRAME\n")
            for offset, w, h in planes:
                d = dy if h == height else round(dy / 2)
                for y in range(h):
                    sy = min(max(y - d, 0), h - 1)
                    out.write(src[offset + sy * w:offset + (sy + 1) * w])
            csv.write(f"{f},{yaw:.4f},{pitch:.4f},{roll:.4f},{cx:.2f},{cy + dy:.2f},0,1,{fx:.2f},{fy + dy:.2f}\n")
    return 0


def main():
    parser = argparse.ArgumentParser(description="Which way the avatar moves with a face in a camera clip.")
    sub = parser.add_subparsers(dest="command", required=True)
    m = sub.add_parser("measure", help="correlate the avatar's head with the clip's truth")
    m.add_argument("--motion", required=True, choices=["pitch", "yaw", "roll", "x", "y"])
    m.add_argument("--clip-fps", type=float, default=25.0, help="the camera clip's frame rate (default 25)")
    m.add_argument("--lag", type=int, default=0, help="camera frames the avatar trails (default 0)")
    m.add_argument("--whole", dest="camera_half", action="store_false",
                   help="frames without the camera picture below the avatar")
    m.add_argument("--verbose", action="store_true", help="print each frame's pose and measure")
    m.add_argument("avatar")
    m.add_argument("truth")
    u = sub.add_parser("updown", help="a clip of one frame shifted up and down")
    u.add_argument("clip")
    u.add_argument("truth")
    u.add_argument("frame", type=int)
    u.add_argument("out")
    u.add_argument("out_truth")
    u.add_argument("--amplitude", type=float, default=18.0, help="rows (default 18)")
    u.add_argument("--frames", type=int, default=0, help="frames (default: as many as the clip)")
    args = parser.parse_args()
    return measure(args) if args.command == "measure" else updown(args)


if __name__ == "__main__":
    sys.exit(main())

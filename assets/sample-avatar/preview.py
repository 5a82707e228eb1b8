#!/usr/bin/env python3
"""A slow stand-alone preview of an avatar package, for authoring only.

    preview.py PACKAGE OUT.png [--size 320x240] [--weights 3=1,0=0.5] [--body-weights 0=1]

Draws the rest pose (or the given head and body frame weights) the way the
engine does: orthographic, 22 units across the shorter side around (0, 20),
nearest texel, z-buffer with the first of equal depths kept.  Head turns are
not shown.  The engine's own renderer (tools/render-avatar) is the reference.
"""

import argparse
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "avatar-kit"))

from avatarkit.faf import parse_faf  # noqa: E402
from avatarkit.package import find_entry, parse_package  # noqa: E402
from avatarkit.png import png_bytes  # noqa: E402


def decode_png(data):
    w, h = struct.unpack(">II", data[16:24])
    pos, idat = 8, b""
    while pos < len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    rows = []
    for r in range(h):
        line = raw[r * (1 + 4 * w) + 1:(r + 1) * (1 + 4 * w)]
        rows.append([tuple(line[4 * c:4 * c + 3]) for c in range(w)])
    return w, h, rows


def morph(mesh, weights):
    pos = [list(p) for p in mesh.positions]
    acc = {}
    for f, w in weights.items():
        for i, t in mesh.frames[f]:
            b = mesh.positions[i]
            d = [(t[k] - b[k]) * w for k in range(3)]
            s = (d[0] ** 2 + d[1] ** 2 + d[2] ** 2) ** 0.5
            a = acc.setdefault(i, [0.0, 0.0, 0.0, 0.0])
            a[0] += s
            for k in range(3):
                a[k + 1] += s * d[k]
    for i, a in acc.items():
        if a[0]:
            pos[i] = [mesh.positions[i][k] + a[k + 1] / a[0] for k in range(3)]
    return pos


def draw(img, depth, W, H, mesh, pos, tex):
    tw, th, texels = tex
    scale = min(W, H) / 22.0
    pts = [(x * scale + W / 2, (y - 20.0) * scale + H / 2, z) for x, y, z in pos]
    for (i0, i1, i2), uvs in mesh.triangles:
        p0, p1, p2 = pts[i0], pts[i1], pts[i2]
        e = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0])
        if not e > 0:
            continue
        x0 = max(int(min(p0[0], p1[0], p2[0])), 0)
        x1 = min(int(max(p0[0], p1[0], p2[0])) + 1, W - 1)
        y0 = max(int(min(p0[1], p1[1], p2[1])), 0)
        y1 = min(int(max(p0[1], p1[1], p2[1])) + 1, H - 1)
        for py in range(y0, y1 + 1):
            for px in range(x0, x1 + 1):
                cx, cy = px + 0.5, py + 0.5
                w0 = ((p1[0] - cx) * (p2[1] - cy) - (p1[1] - cy) * (p2[0] - cx)) / e
                w1 = ((p2[0] - cx) * (p0[1] - cy) - (p2[1] - cy) * (p0[0] - cx)) / e
                w2 = 1 - w0 - w1
                if w0 < 0 or w1 < 0 or w2 < 0:
                    continue
                z = w0 * p0[2] + w1 * p1[2] + w2 * p2[2]
                if z >= depth[py][px]:
                    continue
                depth[py][px] = z
                u = w0 * uvs[0][0] + w1 * uvs[1][0] + w2 * uvs[2][0]
                v = w0 * uvs[0][1] + w1 * uvs[1][1] + w2 * uvs[2][1]
                tu = min(max(int(round((tw - 2) * u)), 0), tw - 1)
                tv = min(max(int(round((th - 2) * v)), 0), th - 1)
                img[py][px] = texels[tv][tu]


def parse_weights(text):
    out = {}
    for item in filter(None, (text or "").split(",")):
        k, _, v = item.partition("=")
        out[int(k)] = float(v)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("package")
    ap.add_argument("out")
    ap.add_argument("--size", default="320x240")
    ap.add_argument("--weights", default="")
    ap.add_argument("--body-weights", default="")
    a = ap.parse_args()
    W, H = (int(v) for v in a.size.split("x"))
    entries = parse_package(open(a.package, "rb").read())
    _, names, body, head = parse_faf(find_entry(entries, "model.faf"))
    img = [[(200, 225, 240)] * W for _ in range(H)]
    depth = [[1e9] * W for _ in range(H)]
    draw(img, depth, W, H, body, morph(body, parse_weights(a.body_weights)),
         decode_png(find_entry(entries, names[0])))
    draw(img, depth, W, H, head, morph(head, parse_weights(a.weights)),
         decode_png(find_entry(entries, names[1])))
    with open(a.out, "wb") as f:
        f.write(png_bytes(W, H, [[p + (255,) for p in row] for row in img]))


if __name__ == "__main__":
    main()

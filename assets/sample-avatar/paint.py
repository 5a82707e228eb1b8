"""Textures of the sample avatar, painted texel by texel (no lighting in
the engine, so soft shading is painted in)."""

import math

from geometry import (BODY_TEX_H, BODY_TEX_W, BODY_X0, BODY_X1, BODY_Y0, BODY_Y1, EYE_RX, EYE_RY,
                      EYE_X, EYE_Y, FACE_TEX, HEAD_CY, HEAD_RX, HEAD_RY, HEAD_TEX_H, HEAD_TEX_W,
                      LIP_LOWER, LIP_UPPER, MOUTH_W, PATCH_BROW, PATCH_CAVITY, PATCH_EAR,
                      PATCH_HAIR, PATCH_LID, PATCH_TEETH, PATCH_TONGUE, SMILE,
                      body_shape_halfwidth, face_texel_to_model, smile_y)

SKIN = (252, 213, 182)
SKIN_SHADE = (226, 164, 136)
CHEEK = (246, 150, 150)
HAIR = (122, 74, 46)
HAIR_DARK = (84, 48, 30)
HAIR_LIGHT = (168, 110, 70)
LIP = (214, 104, 112)
LIP_DARK = (160, 64, 76)
IRIS = (72, 128, 176)
IRIS_DARK = (36, 72, 112)
PUPIL = (28, 24, 30)
WHITE = (250, 250, 250)
LASH = (52, 34, 30)
SHIRT = (46, 150, 160)
SHIRT_DARK = (30, 104, 116)
CAVITY = (96, 30, 42)
TONGUE = (222, 112, 122)
TEETH = (250, 248, 240)


def mix(a, b, t):
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


def smooth(e0, e1, x):
    t = (x - e0) / (e1 - e0)
    t = 0.0 if t < 0 else 1.0 if t > 1 else t
    return t * t * (3 - 2 * t)


def inside(d, aa):
    """Coverage of a signed distance d (negative inside) with edge width aa."""
    return 1.0 - smooth(-aa, aa, d)


def ellipse_d(x, y, cx, cy, rx, ry):
    q = math.hypot((x - cx) / rx, (y - cy) / ry)
    return (q - 1.0) * min(rx, ry)


def hair_line(x):
    # A side-swept fringe: lower on the left, with a soft wave.
    t = x / HEAD_RX
    return 12.6 + 1.3 * t * t - 0.45 * t + 0.22 * math.sin(x * 2.6 + 0.4)


def face_colour(x, y, aa):
    r2 = (x / HEAD_RX) ** 2 + ((y - HEAD_CY) / HEAD_RY) ** 2
    c = mix(SKIN, SKIN_SHADE, smooth(0.55, 1.0, r2) * 0.8)
    # Cheeks.
    for side in (-1, 1):
        d = math.hypot((x - side * 3.05) / 1.15, (y - 18.3) / 0.8)
        c = mix(c, CHEEK, 0.45 * (1 - smooth(0.2, 1.0, d)))
    # Nose: a soft shade under the tip and a small highlight.
    d = math.hypot(x / 0.55, (y - 18.05) / 0.2)
    c = mix(c, SKIN_SHADE, 0.7 * (1 - smooth(0.5, 1.0, d)))
    d = math.hypot((x - 0.12) / 0.22, (y - 17.45) / 0.16)
    c = mix(c, (255, 236, 220), 0.6 * (1 - smooth(0.3, 1.0, d)))
    # Lips, between the parting curve and their outer edges.
    if abs(x) < MOUTH_W * 1.2:
        base = smile_y(x, MOUTH_W, SMILE)
        u = min(1.0, abs(x) / (MOUTH_W * 1.07 + 0.06))
        top = LIP_UPPER * math.sqrt(max(0.0, 1 - u * u))
        bot = LIP_LOWER * math.sqrt(max(0.0, 1 - u * u))
        dy = y - base
        cover = inside(-dy - top, aa) if dy < 0 else inside(dy - bot, aa)
        if abs(x) > MOUTH_W * 1.13:
            cover = 0.0
        lip = mix(LIP, LIP_DARK, smooth(0.0, 1.0, 1 - abs(dy) / max(top if dy < 0 else bot, 1e-3)) * 0.5)
        if dy > 0:
            # Soft shine on the lower lip.
            lip = mix(lip, (240, 160, 165), 0.5 * (1 - smooth(0.0, 0.35, math.hypot(x / 0.5, (dy - bot * 0.5) / 0.12))))
        c = mix(c, lip, cover)
        # The parting line itself.
        c = mix(c, LIP_DARK, inside(abs(dy) - 0.035, aa) * (1 - smooth(MOUTH_W * 0.9, MOUTH_W * 1.1, abs(x))))
    # Eyes.
    for side in (-1, 1):
        ex = side * EYE_X
        d = ellipse_d(x, y, ex, EYE_Y, EYE_RX, EYE_RY)
        if d < 0.3:
            # Upper lash line, thick at the top.
            outline = ellipse_d(x, y, ex, EYE_Y - 0.02, EYE_RX + 0.12, EYE_RY + 0.1)
            lash = inside(outline, aa) * (0.35 + 0.65 * smooth(EYE_Y + 0.2, EYE_Y - 0.5, y))
            c = mix(c, LASH, lash)
            eye = WHITE
            di = math.hypot(x - ex - side * 0.05, y - EYE_Y - 0.1) - 0.68
            eye = mix(eye, mix(IRIS, IRIS_DARK, smooth(-0.4, 0.0, di) * 0.8 + smooth(0.1, -0.5, y - EYE_Y) * 0.3), inside(di, aa))
            dp = math.hypot(x - ex - side * 0.05, y - EYE_Y - 0.1) - 0.36
            eye = mix(eye, PUPIL, inside(dp, aa))
            dh = math.hypot(x - ex + 0.22, y - EYE_Y + 0.2) - 0.17
            eye = mix(eye, (255, 255, 255), inside(dh, aa))
            dh = math.hypot(x - ex + 0.02, y - EYE_Y + 0.42) - 0.08
            eye = mix(eye, (255, 255, 255), inside(dh, aa) * 0.8)
            c = mix(c, eye, inside(d, aa))
    # Hair: fringe over the forehead, framing the face at the sides.
    hl = hair_line(x)
    side_edge = HEAD_RX - 0.5 - 0.14 * max(0.0, y - 13.0)
    t = min(max((abs(x) - side_edge) / (HEAD_RX - side_edge), 0.0), 1.0)
    # Side locks end in a slanted, rounded tip below the cheekbones.
    tip = 16.9 + 1.9 * math.sqrt(t)
    hd = min(y - hl, max(side_edge - abs(x), y - tip))
    cover = inside(hd, aa * 1.5)
    if cover > 0:
        strand = 0.5 + 0.5 * math.sin(x * 6.0 + 2.0 * math.sin(y * 1.1))
        h = mix(HAIR, HAIR_DARK, 0.18 * strand + 0.4 * smooth(0.5, 1.0, r2))
        shine = 1 - smooth(0.0, 1.0, math.hypot((x + 1.5) / 2.4, (y - 11.2) / 0.55))
        h = mix(h, HAIR_LIGHT, 0.6 * shine)
        c = mix(c, h, cover)
    return c


def paint_patch(img, patch, fn):
    # A margin of the edge colour for the bilinear filter; patches lie four
    # texels apart, so two each keeps every patch's edge its own (a wider
    # one let the brows' colour into the eyelids' lower edge).
    x0, y0, x1, y1 = patch
    for row in range(max(0, y0 - 2), min(HEAD_TEX_H, y1 + 2)):
        for col in range(max(FACE_TEX, x0 - 2), min(HEAD_TEX_W, x1 + 2)):
            s = (col - x0) / (x1 - x0)
            t = (row - y0) / (y1 - y0)
            img[row][col] = fn(min(max(s, 0), 1), min(max(t, 0), 1))


def cavity(s, t):
    c = mix((130, 44, 56), CAVITY, smooth(0.0, 0.6, abs(s - 0.5) * 2) * 0.5 + 0.5 * smooth(0.1, 0.5, t))
    return c


def teeth(s, t):
    c = mix(TEETH, (214, 206, 200), smooth(0.6, 1.0, abs(s - 0.5) * 2))
    # Faint gaps between teeth.
    gap = abs(((s * 8.0) % 1.0) - 0.5)
    c = mix(c, (208, 200, 196), 0.5 * (1 - smooth(0.0, 0.08, 0.5 - gap)) * smooth(0.0, 0.4, t))
    return mix((200, 110, 118), c, smooth(0.0, 0.18, t))


def tongue(s, t):
    c = mix(TONGUE, (190, 84, 96), smooth(0.4, 1.0, t) * 0.6 + 0.3 * (1 - smooth(0.0, 0.03, abs(s - 0.5) - 0.01)))
    return c


def lid(s, t):
    # The skin around the eyes is plain SKIN, so the lid is too: a closed
    # eye shows no patch, only a soft fold above a thin lash line along the
    # lower edge (the edge that moves down when the eye closes).
    middle = 1 - smooth(0.5, 0.9, abs(s - 0.5) * 2)
    c = mix(SKIN, SKIN_SHADE, 0.3 * middle * smooth(0.55, 0.8, t) * (1 - smooth(0.84, 0.88, t)))
    # The line thins out towards the corners, where the lid is a thin wedge.
    ends = 1 - smooth(0.6, 0.92, abs(s - 0.5) * 2)
    c = mix(c, LASH, smooth(0.84, 0.9, t) * (1 - smooth(0.96, 1.0, t)) * ends)
    return c


def brow(s, t):
    return mix(HAIR_DARK, HAIR, 0.25 * math.sin(math.pi * t))


def hair_back(s, t):
    r = math.hypot(s - 0.5, t - 0.5) * 2
    strand = 0.5 + 0.5 * math.sin(s * 30.0 + 4.0 * math.sin(t * 6.0))
    return mix(mix(HAIR, HAIR_DARK, 0.18 * strand), HAIR_DARK, smooth(0.6, 1.0, r) * 0.6)


def ear(s, t):
    r = math.hypot(s - 0.5, t - 0.5) * 2
    c = mix(SKIN, SKIN_SHADE, 0.3 + 0.5 * smooth(0.2, 0.7, 1 - r) * (1 - smooth(0.0, 0.4, abs(s - 0.5))))
    return mix(c, SKIN_SHADE, smooth(0.8, 1.0, r) * 0.6)


def head_texture():
    """Rows of (r, g, b, a), top row first."""
    img = [[(0, 0, 0)] * HEAD_TEX_W for _ in range(HEAD_TEX_H)]
    aa = 2 * HEAD_RX / FACE_TEX
    for row in range(HEAD_TEX_H):
        line = img[row]
        for col in range(FACE_TEX):
            x, y = face_texel_to_model(col, row)
            line[col] = face_colour(x, y, aa)
    for patch, fn in ((PATCH_CAVITY, cavity), (PATCH_TEETH, teeth), (PATCH_TONGUE, tongue),
                      (PATCH_LID, lid), (PATCH_BROW, brow), (PATCH_HAIR, hair_back), (PATCH_EAR, ear)):
        paint_patch(img, patch, fn)
    return [[tuple(int(round(v)) for v in px) + (255,) for px in line] for line in img]


def body_texture():
    img = []
    for row in range(BODY_TEX_H):
        y = BODY_Y0 + (BODY_Y1 - BODY_Y0) * row / (BODY_TEX_H - 2)
        line = []
        hw = body_shape_halfwidth(y)
        for col in range(BODY_TEX_W):
            x = BODY_X0 + (BODY_X1 - BODY_X0) * col / (BODY_TEX_W - 2)
            edge = abs(x) / max(hw, 1e-3)
            # A crew neck: skin inside the U, shirt over the shoulders.
            neckline = 24.1 + 1.0 * math.sqrt(max(0.0, 1 - (x / 2.7) ** 2)) if abs(x) < 2.7 else 19.0
            skin = mix(SKIN, SKIN_SHADE, 0.25 + 0.5 * smooth(0.5, 1.0, edge) + 0.4 * smooth(23.0, 19.5, y))
            shirt = mix(SHIRT, SHIRT_DARK, 0.6 * smooth(0.55, 1.0, edge) + 0.2 * smooth(29.0, 38.0, y))
            # A rib along the neckline.
            rib = (1 - smooth(0.1, 0.2, abs(y - neckline - 0.12))) * smooth(2.75, 2.5, abs(x))
            shirt = mix(shirt, SHIRT_DARK, rib * 0.8)
            c = mix(skin, shirt, smooth(neckline - 0.05, neckline + 0.05, y))
            line.append(tuple(int(round(v)) for v in c) + (255,))
        img.append(line)
    return img

"""Meshes and blend-shape frames of the sample avatar.

Model space: +y points down in the picture, smaller z is nearer the viewer,
and the engine shows y from about 9 to 31 around x = 0.  The head is the
front half of an ellipsoid centred on (0, HEAD_CY, 0); the face surface has a
hole where the lips part, and the mouth cavity, teeth and tongue sit just
behind it, so opening the lips shows them.  Eyelids and brows are small
strips in front of the face; they are folded flat (and so not drawn) until a
frame moves them.
"""

import math

# Head ellipsoid.
HEAD_CY = 16.0
HEAD_RX, HEAD_RY, HEAD_RZ = 5.4, 6.6, 5.0
# Mouth: corners at +-MOUTH_W around MOUTH_X, MOUTH_Y; the resting lips
# part along a smiling curve whose corners sit SMILE higher than the middle.
MOUTH_Y = 19.55
MOUTH_W = 1.45
SMILE = 0.32
LIP_UPPER, LIP_LOWER = 0.34, 0.44
# How far the teeth sit behind the lips, off the parting curve, at rest.
TEETH_TUCK = 0.25
# Eyes (centres) and their white's radii.
EYE_X, EYE_Y = 2.05, 15.55
EYE_RX, EYE_RY = 0.95, 1.15
# Body plane.
BODY_Z = 5.0

RINGS = 14        # face rings from the lips out to the head's outline
SPOKES = 48       # points per ring

# Head texture: the face fills the first FACE_TEX columns, small patches for
# the other parts fill the column to its right.
HEAD_TEX_W, HEAD_TEX_H = 640, 512
FACE_TEX = 512
BODY_TEX_W, BODY_TEX_H = 256, 256
BODY_X0, BODY_X1, BODY_Y0, BODY_Y1 = -12.0, 12.0, 19.0, 40.0

# Patch rectangles in the head texture (x0, y0, x1, y1 in texels).
PATCH_CAVITY = (516, 4, 636, 100)
PATCH_TEETH = (516, 104, 636, 136)
PATCH_TONGUE = (516, 140, 636, 200)
PATCH_LID = (516, 204, 636, 268)
PATCH_BROW = (516, 272, 636, 296)
PATCH_HAIR = (516, 300, 636, 380)
PATCH_EAR = (516, 384, 636, 480)


def face_uv(x, y):
    """Texture coordinates of a rest-pose face point (planar projection)."""
    col = (x + HEAD_RX) / (2 * HEAD_RX) * (FACE_TEX - 1)
    row = (y - (HEAD_CY - HEAD_RY)) / (2 * HEAD_RY) * (HEAD_TEX_H - 2)
    return texel_uv(col, row, HEAD_TEX_W, HEAD_TEX_H)


def texel_uv(col, row, w, h):
    # The engine samples texel round((w - 2) u): keep a one-texel margin.
    return (min(max(col, 0.0), w - 2) / (w - 2), min(max(row, 0.0), h - 2) / (h - 2))


def face_texel_to_model(col, row):
    return (col / (FACE_TEX - 1) * 2 * HEAD_RX - HEAD_RX,
            row / (HEAD_TEX_H - 2) * 2 * HEAD_RY + HEAD_CY - HEAD_RY)


def patch_uv(patch, s, t):
    """(s, t) in [0, 1] across a patch rectangle."""
    x0, y0, x1, y1 = patch
    return texel_uv(x0 + (x1 - x0) * s, y0 + (y1 - y0) * t, HEAD_TEX_W, HEAD_TEX_H)


def face_z(x, y):
    q = 1.0 - (x / HEAD_RX) ** 2 - ((y - HEAD_CY) / HEAD_RY) ** 2
    z = -HEAD_RZ * math.sqrt(max(q, 0.0))
    # A soft nose so that turns show some parallax.
    z -= 0.45 * math.exp(-((x / 0.7) ** 2 + ((y - 17.5) / 0.9) ** 2))
    return z


def smile_y(x, width, lift):
    return MOUTH_Y - lift * (x / width) ** 2 if width > 0 else MOUTH_Y


class Builder:
    """Vertices, textured triangles and named vertex groups of one mesh."""

    def __init__(self):
        self.pos, self.uv, self.tris = [], [], []

    def vertex(self, p, uv):
        self.pos.append(tuple(float(c) for c in p))
        self.uv.append(uv)
        return len(self.pos) - 1

    def tri(self, a, b, c):
        # Wound so the engine draws it in the rest pose.  Pieces that are
        # folded flat at rest use tri_fixed with the order they need once
        # a blend shape opens them.
        (x0, y0, _), (x1, y1, _), (x2, y2, _) = self.pos[a], self.pos[b], self.pos[c]
        e = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0)
        if e < 0:
            b, c = c, b
        self.tris.append((a, b, c))

    def tri_fixed(self, a, b, c):
        self.tris.append((a, b, c))

    def quad(self, a, b, c, d, fixed=False):
        add = self.tri_fixed if fixed else self.tri
        add(a, b, c)
        add(a, c, d)


# ----------------------------------------------------------------- mouth

class MouthShape:
    """A lip pose: width scale, upper and lower opening, corner lift,
    roundness of the opening (1 round, small flat), lip thickness scales,
    forward push of the lips and jaw drop."""

    def __init__(self, width=1.0, upper=0.0, lower=0.0, lift=SMILE, round_=1.0,
                 thick_up=1.0, thick_lo=1.0, push=0.0, jaw=None, teeth_jaw=None):
        self.width, self.upper, self.lower, self.lift = width, upper, lower, lift
        self.round, self.thick_up, self.thick_lo, self.push = round_, thick_up, thick_lo, push
        self.jaw = max(lower, 0.0) * 0.8 if jaw is None else jaw
        self.teeth_jaw = max(lower, 0.0) * 0.75 if teeth_jaw is None else teeth_jaw


REST = MouthShape()


def spoke(j):
    return 2 * math.pi * j / SPOKES


def lip_rings(shape):
    """Inner (parting) and outer lip contours, SPOKES points each, as (x, y)."""
    inner, outer = [], []
    w = MOUTH_W * shape.width
    for j in range(SPOKES):
        th = spoke(j)
        c, s = math.cos(th), math.sin(th)
        x = w * c
        base = smile_y(x, w, shape.lift)
        g = abs(s) ** shape.round
        if s < 0:  # upper lip (smaller y)
            y = base - shape.upper * g
            t = LIP_UPPER * shape.thick_up
        else:
            y = base + shape.lower * g
            t = LIP_LOWER * shape.thick_lo
        inner.append((x, y))
        xo = x * 1.07 + 0.06 * c
        outer.append((xo, smile_y(xo, w * 1.07 + 0.06, shape.lift) + (y - base) + t * s))
    return inner, outer


def outline(j):
    th = spoke(j)
    return (HEAD_RX * math.cos(th), HEAD_CY + HEAD_RY * math.sin(th))


def ring_fraction(k):
    return ((k - 1) / (RINGS - 1)) ** 1.3


def face_rings(shape):
    """All face ring points (RINGS + 1 rings) for a mouth shape."""
    inner, outer = lip_rings(shape)
    rest_inner, rest_outer = lip_rings(REST)
    rings = [inner, outer]
    for k in range(2, RINGS + 1):
        f = ring_fraction(k)
        ring = []
        for j in range(SPOKES):
            ox, oy = outline(j)
            rx, ry = rest_outer[j]
            px, py = rx + (ox - rx) * f, ry + (oy - ry) * f
            dx, dy = outer[j][0] - rx, outer[j][1] - ry
            dist = math.hypot(px - rx, py - ry)
            # Lip motion fades out within a few units; the eyes never move.
            near = math.exp(-(dist / 1.0) ** 2) if dist < 1.8 else 0.0
            s = math.sin(spoke(j))
            jw = max(s, 0.0) ** 1.5
            lip_part = (dx * near, dy * near)
            keep = (1.0 - f) ** 2
            jaw_part = (dx * keep, dy * keep + shape.jaw * jw * (1.0 - keep))
            mx = lip_part[0] * (1 - jw) + jaw_part[0] * jw
            my = lip_part[1] * (1 - jw) + jaw_part[1] * jw
            ring.append((px + mx, py + my))
        rings.append(ring)
    return rings


# ------------------------------------------------------------------ eyes

LID_COLS = 12
LID_ROWS = 3


def lid_rows(side, closed):
    """Rows of an upper eyelid: row 0 along the top of the eye; the last row
    is the lash line, on row 0 when open and along the eye's bottom when
    closed."""
    cx = side * EYE_X
    rows = []
    top = []
    for i in range(LID_COLS + 1):
        a = math.pi + math.pi * i / LID_COLS
        # Well beyond the eye's painted lash ring, so that no dark texel of
        # it peeks past the closed lid's edge.
        top.append((cx + 1.3 * EYE_RX * math.cos(a), EYE_Y + 1.22 * EYE_RY * math.sin(a) - 0.05))
    for r in range(LID_ROWS):
        t = (r / (LID_ROWS - 1)) * closed
        row = []
        for i, (x, y) in enumerate(top):
            a = math.pi + math.pi * i / LID_COLS
            bottom = EYE_Y + 1.12 * EYE_RY * (-math.sin(a)) * 0.95 + 0.06
            row.append((x, y + (bottom - y) * t))
        rows.append(row)
    return rows


BROW_COLS = 8


def brow_points(side, raise_=0.0, inner_down=0.0):
    """Upper and lower edge of a brow, from the inner end outwards."""
    cx = side * EYE_X
    upper, lower = [], []
    for i in range(BROW_COLS + 1):
        t = i / BROW_COLS
        x = cx + side * (-1.05 + 2.2 * t)
        arch = EYE_Y - 2.05 - 0.35 * math.sin(math.pi * (0.15 + 0.75 * t)) + 0.12 * t
        arch -= raise_ * (0.7 + 0.3 * math.sin(math.pi * t))
        arch += inner_down * (1.0 - t) ** 1.5
        half = 0.17 * (0.55 + 0.45 * math.sin(math.pi * (0.2 + 0.8 * t)))
        upper.append((x, arch - half))
        lower.append((x, arch + half))
    return upper, lower


# ---------------------------------------------------------------- meshes

class Head:
    """The head mesh with the vertex indices the frames move."""

    def __init__(self):
        b = self.b = Builder()
        # Face rings; ring 0 is the lips' parting line (a hole).
        rings = face_rings(REST)
        self.ring_idx = []
        for k, ring in enumerate(rings):
            idx = []
            for j, (x, y) in enumerate(ring):
                z = face_z(x, y)
                if k <= 1:
                    z -= 0.22
                idx.append(b.vertex((x, y, z), face_uv(x, y)))
            self.ring_idx.append(idx)
        for k in range(RINGS):
            a_ring, b_ring = self.ring_idx[k], self.ring_idx[k + 1]
            for j in range(SPOKES):
                j1 = (j + 1) % SPOKES
                b.quad(a_ring[j], a_ring[j1], b_ring[j1], b_ring[j])
        self._mouth_inside()
        self.lids = {side: self._lid(side) for side in (-1, 1)}
        self.brows = {side: self._brow(side) for side in (-1, 1)}
        self._ears()
        self._hair_back()

    def _sheet(self, rows, patch, dz, fixed=False):
        """A grid through rows of (x, y) points, z = face + dz."""
        b = self.b
        idx = []
        n_rows, n_cols = len(rows), len(rows[0])
        for r, row in enumerate(rows):
            line = []
            for c, (x, y) in enumerate(row):
                uv = patch_uv(patch, c / (n_cols - 1), r / (n_rows - 1))
                line.append(b.vertex((x, y, face_z(x, y) + dz), uv))
            idx.append(line)
        for r in range(n_rows - 1):
            for c in range(n_cols - 1):
                b.quad(idx[r][c], idx[r][c + 1], idx[r + 1][c + 1], idx[r + 1][c], fixed=fixed)
        return idx

    def _mouth_inside(self):
        # Cavity: from above the upper lip down to below the widest jaw drop;
        # its lower rows follow the jaw.
        cols = 10
        self.cavity_rows = []
        rows = []
        for r in range(4):
            row = []
            for c in range(cols + 1):
                x = -2.05 + 4.1 * c / cols
                row.append((x, MOUTH_Y - 0.9 + 0.75 * r))
            rows.append(row)
        self.cavity = self._sheet(rows, PATCH_CAVITY, 0.75)
        # Teeth: where the mouth shapes show them (upper ones just above the
        # parting line, lower ones following the jaw), and at rest tucked
        # TEETH_TUCK behind the lips along the whole parting curve, so that a
        # nearly closed mouth shows a dark gap, never flecks of white.
        rows, rest = [], []
        for r in range(2):
            row, rest_row = [], []
            for c in range(cols + 1):
                x = -1.3 + 2.6 * c / cols
                y = smile_y(x, MOUTH_W, SMILE * 0.6)
                row.append((x, y - 0.55 + 0.63 * r))
                tuck = smile_y(x, MOUTH_W, SMILE) - TEETH_TUCK - (y + 0.08)
                rest_row.append((x, y - 0.55 + 0.63 * r + tuck))
            rows.append(row)
            rest.append(rest_row)
        self.upper_teeth = self._sheet(rest, PATCH_TEETH, 0.3)
        self.upper_teeth_shown = self._shown(self.upper_teeth, rows, 0.3)
        rows, rest = [], []
        for r in range(2):
            row, rest_row = [], []
            for c in range(cols + 1):
                x = -1.2 + 2.4 * c / cols
                y = smile_y(x, MOUTH_W, SMILE * 0.5)
                row.append((x, y + 0.1 + 0.45 * r))
                tuck = smile_y(x, MOUTH_W, SMILE) + TEETH_TUCK - (y + 0.1)
                rest_row.append((x, y + 0.1 + 0.45 * r + tuck))
            rows.append(row)
            rest.append(rest_row)
        self.lower_teeth = self._sheet(rest[::-1], PATCH_TEETH, 0.34)
        self.lower_teeth_shown = self._shown(self.lower_teeth, rows[::-1], 0.34)
        rows = []
        for r in range(3):
            row = []
            for c in range(cols + 1):
                x = -1.05 + 2.1 * c / cols
                bulge = 0.35 * math.sin(math.pi * c / cols)
                row.append((x, MOUTH_Y + 0.45 - bulge * (1 - r / 2) + 0.45 * r))
            rows.append(row)
        self.tongue = self._sheet(rows, PATCH_TONGUE, 0.5)

    @staticmethod
    def _shown(idx, rows, dz):
        """{vertex: position} of a sheet laid over other rows of points."""
        return {i: (x, y, face_z(x, y) + dz)
                for line, row in zip(idx, rows) for i, (x, y) in zip(line, row)}

    def _lid(self, side):
        rows = lid_rows(side, 0.0)
        # Folded flat at rest: rows run downwards and columns rightwards,
        # the winding the engine draws once the lid closes.
        return self._sheet(rows, PATCH_LID, -0.16, fixed=True)

    def _brow(self, side):
        upper, lower = brow_points(side)
        rows = [upper, lower]
        idx = self._sheet(rows, PATCH_BROW, -0.14)
        return idx

    def _ears(self):
        b = self.b
        for side in (-1, 1):
            cx, cy = side * 5.25, 16.7
            centre = b.vertex((cx + side * 0.2, cy, 0.7), patch_uv(PATCH_EAR, 0.5, 0.5))
            ring = []
            for i in range(16):
                a = 2 * math.pi * i / 16
                x, y = cx + side * 0.2 + 0.72 * math.cos(a), cy + 1.05 * math.sin(a)
                ring.append(b.vertex((x, y, 0.7), patch_uv(PATCH_EAR, 0.5 + 0.5 * math.cos(a),
                                                             0.5 + 0.5 * math.sin(a))))
            for i in range(16):
                b.tri(centre, ring[i], ring[(i + 1) % 16])

    def _hair_back(self):
        b = self.b
        cx, cy = 0.0, 15.3
        centre = b.vertex((cx, cy, 1.6), patch_uv(PATCH_HAIR, 0.5, 0.5))
        ring = []
        n = 40
        for i in range(n):
            a = 2 * math.pi * i / n
            x = cx + 6.05 * math.cos(a)
            y = cy + 6.75 * math.sin(a)
            y = min(y, 19.6 + 0.5 * abs(math.cos(a)))
            ring.append(b.vertex((x, y, 1.6), patch_uv(PATCH_HAIR, 0.5 + 0.5 * math.cos(a),
                                                        0.5 + 0.5 * math.sin(a))))
        for i in range(n):
            b.tri(centre, ring[i], ring[(i + 1) % n])

    # ----------------------------------------------------------- frames

    def mouth_frame(self, shape, brow_raise=0.0):
        """Moved vertices of a mouth pose: {index: (x, y, z)}."""
        out = {}
        rings = face_rings(shape)
        for k, ring in enumerate(rings):
            for j, (x, y) in enumerate(ring):
                i = self.ring_idx[k][j]
                bx, by, bz = self.b.pos[i]
                z = bz
                if k <= 2:
                    z -= shape.push * (1.0 if k <= 1 else 0.5)
                if abs(x - bx) > 1e-6 or abs(y - by) > 1e-6 or z != bz:
                    out[i] = (x, y, z)
        jaw = shape.jaw
        for r, row in enumerate(self.cavity):
            for i in row:
                x, y, z = self.b.pos[i]
                if r >= 1:
                    out[i] = (x, y + jaw * r / 3.0, z)
        out.update(self.upper_teeth_shown)
        for i, (x, y, z) in self.lower_teeth_shown.items():
            out[i] = (x, y + shape.teeth_jaw, z)
        for row in self.tongue:
            for i in row:
                x, y, z = self.b.pos[i]
                out[i] = (x, y + jaw * 0.85, z)
        if brow_raise:
            out.update(self.brow_frame((-1, 1), brow_raise))
        return {i: p for i, p in out.items() if p != self.b.pos[i]}

    def lid_frame(self, sides, closed=1.0):
        out = {}
        for side in sides:
            rows = lid_rows(side, closed)
            for r, row in enumerate(rows):
                for c, (x, y) in enumerate(row):
                    i = self.lids[side][r][c]
                    out[i] = (x, y, face_z(x, y) - 0.16 - 0.05 * r)
        return out

    def brow_frame(self, sides, raise_=0.0, inner_down=0.0):
        out = {}
        for side in sides:
            upper, lower = brow_points(side, raise_, inner_down)
            for r, row in enumerate((upper, lower)):
                for c, (x, y) in enumerate(row):
                    out[self.brows[side][r][c]] = (x, y, face_z(x, y) - 0.14)
        return out


# Mouth poses of the visemes and expressions.
SHAPES = {
    "A": MouthShape(width=1.04, upper=0.42, lower=1.2, lift=0.3, round_=0.6),
    "O": MouthShape(width=0.72, upper=0.5, lower=0.85, lift=0.05, round_=1.0,
                    thick_up=1.25, thick_lo=1.2, push=0.35),
    "E": MouthShape(width=1.22, upper=0.3, lower=0.42, lift=0.5, round_=0.45),
    "U": MouthShape(width=0.5, upper=0.16, lower=0.2, lift=0.0, round_=1.0,
                    thick_up=1.45, thick_lo=1.35, push=0.6, jaw=0.1),
    "F": MouthShape(width=1.02, upper=0.3, lower=-0.12, lift=0.2, round_=0.6,
                    thick_lo=1.3, jaw=0.0, teeth_jaw=0.0),
    "M": MouthShape(width=0.9, upper=0.0, lower=0.0, lift=0.0, thick_up=0.35,
                    thick_lo=0.4, push=0.2, jaw=0.0),
    "S": MouthShape(width=1.14, upper=0.2, lower=0.24, lift=0.42, round_=0.35,
                    jaw=0.12, teeth_jaw=0.02),
    "VAD": MouthShape(width=0.95, upper=0.32, lower=0.7, lift=0.25, round_=0.8),
    "Laugh": MouthShape(width=1.22, upper=0.35, lower=0.95, lift=0.75, round_=0.55),
    "Surprise": MouthShape(width=0.6, upper=0.4, lower=0.7, lift=0.0, round_=1.0),
    "Anger": MouthShape(width=0.95, upper=0.0, lower=0.0, lift=-0.25, thick_up=0.6,
                        thick_lo=0.6, jaw=0.0),
}


def head_frames(head):
    """The sixteen head frames in the engine's default target order."""
    f = [None] * 16
    f[0] = head.lid_frame((-1, 1))
    f[1] = head.lid_frame((-1,))
    f[2] = head.lid_frame((1,))
    f[3] = head.mouth_frame(SHAPES["A"])
    f[4] = head.mouth_frame(SHAPES["O"])
    f[5] = head.mouth_frame(SHAPES["E"])
    f[6] = head.mouth_frame(SHAPES["F"])
    f[7] = head.mouth_frame(SHAPES["M"])
    f[8] = head.mouth_frame(SHAPES["S"])
    f[9] = head.mouth_frame(SHAPES["Laugh"], brow_raise=0.2)
    f[10] = head.mouth_frame(SHAPES["Surprise"], brow_raise=0.6)
    anger = head.mouth_frame(SHAPES["Anger"])
    anger.update(head.brow_frame((-1, 1), inner_down=0.45))
    f[11] = anger
    f[12] = head.mouth_frame(SHAPES["U"])
    f[13] = head.brow_frame((-1,), raise_=0.5)
    f[14] = head.brow_frame((1,), raise_=0.5)
    f[15] = head.mouth_frame(SHAPES["VAD"])
    return [sorted(fr.items()) for fr in f]


def body_shape_halfwidth(y, breath=0.0):
    """Half width of neck and shoulders at height y."""
    neck = 1.55
    top = 23.7 - 0.25 * breath
    full = 27.6 - 0.25 * breath
    width = 10.4 * (1.0 + 0.015 * breath)
    if y <= top:
        return neck
    if y <= full:
        t = (full - y) / (full - top)
        return neck + (width - neck) * math.sqrt(max(0.0, 1.0 - t * t))
    return width + (y - full) * 0.1


BODY_ROWS = ([19.0 + 1.0 * i for i in range(5)] + [23.7 + 0.13 * i for i in range(1, 31)] +
             [28.0 + 1.0 * i for i in range(13)])
BODY_COLS = 24


def body_uv(x, y):
    col = (x - BODY_X0) / (BODY_X1 - BODY_X0) * (BODY_TEX_W - 2)
    row = (y - BODY_Y0) / (BODY_Y1 - BODY_Y0) * (BODY_TEX_H - 2)
    return texel_uv(col, row, BODY_TEX_W, BODY_TEX_H)


def body_point(y, c, breath):
    hw = body_shape_halfwidth(y, breath)
    t = -1.0 + 2.0 * c / BODY_COLS
    # Keep columns dense near the middle where the neck is.
    x = hw * t
    yy = y
    if y > 23.0:
        yy = y - 0.25 * breath * min(1.0, (y - 23.0) / 2.0) * (1.0 - 0.5 * (1 - abs(t)))
    # A gentle curve towards the viewer in the middle.
    z = BODY_Z - 0.8 * (1 - t * t)
    return x, yy, z


def body_mesh_data():
    b = Builder()
    grid = []
    for y in BODY_ROWS:
        row = []
        for c in range(BODY_COLS + 1):
            x, yy, z = body_point(y, c, 0.0)
            row.append(b.vertex((x, yy, z), body_uv(x, yy)))
        grid.append(row)
    for r in range(len(BODY_ROWS) - 1):
        for c in range(BODY_COLS):
            b.quad(grid[r][c], grid[r][c + 1], grid[r + 1][c + 1], grid[r + 1][c])
    breath = {}
    for r, y in enumerate(BODY_ROWS):
        for c in range(BODY_COLS + 1):
            p = body_point(y, c, 1.0)
            i = grid[r][c]
            if p != b.pos[i]:
                breath[i] = p
    return b, [sorted(breath.items())]

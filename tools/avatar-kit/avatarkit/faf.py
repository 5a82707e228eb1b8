"""Writer (and small reader) for the binary avatar model "model.faf".

The model holds two textured triangle meshes, "Body" and "Head", each with a
list of blend-shape frames.  There are no normals in the file: the renderer
lights nothing, it only textures.

Layout written (little-endian, f32 IEEE single):

    header, 276 bytes:
      0   "ZO3DMF"           magic
      6   2 bytes            zero
      8   u32                version (0x201202 by default, 0x201201 also read)
      12  u32                body frame count (see body_count_in_header)
      16  u32                zero
      20  char[64] x 4       texture names: body, head, third, fourth
    Body mesh    u32 V, V x (f32 x,y,z), u32 T,
                 T x (u16 i0,i1,i2, then f32 u,v for corner i0, i1, i2)
    BodyAnims    [u32 F only when the header count is 0], F frames
    Head mesh    as Body
    HeadAnims    u32 F, F frames
    frame        u32 n, n x (u16 vertex, f32 x,y,z)  -- absolute positions

How to call it:

    from avatarkit.faf import Mesh, build_faf, grid_mesh

    head = Mesh(
        positions=[(0, 0, 0), (1, 0, 0), (0, 1, 0)],
        triangles=[((0, 1, 2), ((0.0, 0.0), (1.0, 0.0), (0.0, 1.0)))],
        frames=[[(1, (1.5, 0.0, 0.0))]],          # frame "0" moves vertex 1
    )
    body = grid_mesh(4, 4, x0=-10, y0=15, width=20, height=15, z=1.0)
    body.frames = [[(0, (-10.0, 14.0, 1.0))]]
    data = build_faf(body, head, textures=("body.png", "head.png"))
    open("model.faf", "wb").write(data)

A triangle's corners carry their own texture coordinates; a vertex used with
different (u, v) in different triangles is split by the reader, so seams are
free.  The reader's limits (vertex indices below 32768, at most 255 (u, v)
pairs per vertex, each vertex at most once per frame, at least one frame per
mesh) are checked by validate(); pass check=False to build_faf() to write a
broken model on purpose for negative tests.  The `header_*`, `magic` and
`trailing` arguments exist for the same reason.

Geometry conventions of the engine (derived from its render path): the
shorter output side spans 22 units around the world origin, the scene is
offset by (0,-20,0) so centre the avatar near (0, 20); model +y points down
in the picture; a triangle is drawn when
(x1-x0)(y2-y0) - (y1-y0)(x2-x0) > 0; smaller z is nearer.
"""

import struct
from dataclasses import dataclass, field
from typing import List, Sequence, Tuple

MAGIC = b"ZO3DMF"
VERSION_1 = 0x201201
VERSION_2 = 0x201202
HEADER_SIZE = 276
NAME_FIELD = 64

Vec3 = Tuple[float, float, float]
UV = Tuple[float, float]
Triangle = Tuple[Tuple[int, int, int], Tuple[UV, UV, UV]]
Frame = List[Tuple[int, Vec3]]


@dataclass
class Mesh:
    """One mesh: positions, textured triangles and blend-shape frames.

    positions: list of (x, y, z)
    triangles: list of ((i0, i1, i2), ((u0, v0), (u1, v1), (u2, v2)))
    frames:    list of frames; a frame is a list of (vertex index, (x, y, z))
               giving the vertex's absolute position in that frame.
    """
    positions: List[Vec3] = field(default_factory=list)
    triangles: List[Triangle] = field(default_factory=list)
    frames: List[Frame] = field(default_factory=list)


class FafError(ValueError):
    pass


def validate(mesh: Mesh, name: str) -> None:
    """Raises FafError when the engine's reader would reject the mesh."""
    v = len(mesh.positions)
    if v < 1 or not mesh.triangles or not mesh.frames:
        raise FafError(f"{name}: needs at least one vertex, triangle and frame")
    if v > 32768:
        raise FafError(f"{name}: more than 32768 vertices")
    variants = {}
    for idx, uvs in mesh.triangles:
        for k, uv in zip(idx, uvs):
            if not 0 <= k < v:
                raise FafError(f"{name}: triangle index {k} out of range")
            variants.setdefault(k, set()).add((float(uv[0]), float(uv[1])))
    if any(len(s) > 255 for s in variants.values()):
        raise FafError(f"{name}: a vertex has more than 255 texture coordinates")
    for f, frame in enumerate(mesh.frames):
        if not frame:
            raise FafError(f"{name}: frame {f} is empty")
        seen = set()
        for k, _ in frame:
            if not 0 <= k < v or k in seen:
                raise FafError(f"{name}: frame {f} entry {k} out of range or repeated")
            seen.add(k)


def _name_field(name: str) -> bytes:
    raw = name.encode("latin-1")
    if len(raw) >= NAME_FIELD:
        raise FafError(f"texture name {name!r} longer than {NAME_FIELD - 1} bytes")
    return raw.ljust(NAME_FIELD, b"\0")


def mesh_bytes(mesh: Mesh) -> bytes:
    out = [struct.pack("<I", len(mesh.positions))]
    out += [struct.pack("<3f", *p) for p in mesh.positions]
    out.append(struct.pack("<I", len(mesh.triangles)))
    for idx, uvs in mesh.triangles:
        out.append(struct.pack("<3H", *idx))
        for u, v in uvs:
            out.append(struct.pack("<2f", u, v))
    return b"".join(out)


def frames_bytes(frames: Sequence[Frame], with_count: bool) -> bytes:
    out = [struct.pack("<I", len(frames))] if with_count else []
    for frame in frames:
        out.append(struct.pack("<I", len(frame)))
        for k, (x, y, z) in frame:
            out.append(struct.pack("<H3f", k, x, y, z))
    return b"".join(out)


def build_faf(body: Mesh, head: Mesh, textures: Sequence[str] = ("", "head.png"),
              version: int = VERSION_2, body_count_in_header: bool = True,
              check: bool = True, magic: bytes = MAGIC,
              header_body_count: int = None, trailing: bytes = b"") -> bytes:
    """Returns the bytes of a model.

    textures: up to four names (body, head, third, fourth); missing ones are
    empty.  body_count_in_header=True writes the body frame count into the
    header; False writes 0 there and the count at the start of BodyAnims.
    header_body_count overrides the header's count as written (for tests).
    """
    if check:
        validate(body, "Body")
        validate(head, "Head")
    names = list(textures) + [""] * (4 - len(textures))
    if len(names) != 4:
        raise FafError("at most four texture names")
    count = len(body.frames) if body_count_in_header else 0
    if header_body_count is not None:
        count = header_body_count
    header = (magic[:6].ljust(6, b"\0") + b"\0\0" +
              struct.pack("<III", version, count, 0) +
              b"".join(_name_field(n) for n in names))
    assert len(header) == HEADER_SIZE
    return b"".join([
        header,
        mesh_bytes(body),
        frames_bytes(body.frames, with_count=not body_count_in_header),
        mesh_bytes(head),
        frames_bytes(head.frames, with_count=True),
        trailing,
    ])


def write_faf(path: str, body: Mesh, head: Mesh, **kwargs) -> None:
    with open(path, "wb") as f:
        f.write(build_faf(body, head, **kwargs))


def grid_mesh(cols: int, rows: int, x0: float, y0: float, width: float,
              height: float, z: float = 0.0, u0: float = 0.0, v0: float = 0.0,
              u1: float = 1.0, v1: float = 1.0) -> Mesh:
    """A flat (cols x rows)-cell grid in the z plane, texture (u0,v0)-(u1,v1).

    Row 0 is at y0 and rows grow towards +y (down in the picture); triangles
    are wound so the engine draws them.  No frames: add them yourself.
    """
    pos, tris = [], []
    for r in range(rows + 1):
        for c in range(cols + 1):
            pos.append((x0 + width * c / cols, y0 + height * r / rows, z))

    def uv(c, r):
        return (u0 + (u1 - u0) * c / cols, v0 + (v1 - v0) * r / rows)

    for r in range(rows):
        for c in range(cols):
            a = r * (cols + 1) + c
            b, d, e = a + 1, a + cols + 1, a + cols + 2
            # (a, b, e) and (a, e, d): positive cross product with +y down.
            tris.append(((a, b, e), (uv(c, r), uv(c + 1, r), uv(c + 1, r + 1))))
            tris.append(((a, e, d), (uv(c, r), uv(c + 1, r + 1), uv(c, r + 1))))
    return Mesh(positions=pos, triangles=tris, frames=[])


class _Cursor:
    def __init__(self, data: bytes, pos: int = 0):
        self.data, self.pos = data, pos

    def take(self, fmt: str):
        size = struct.calcsize(fmt)
        if self.pos + size > len(self.data):
            raise FafError(f"model truncated at byte {self.pos}")
        vals = struct.unpack_from(fmt, self.data, self.pos)
        self.pos += size
        return vals


def _read_mesh(cur: _Cursor) -> Mesh:
    (v,) = cur.take("<I")
    if v * 12 > len(cur.data):
        raise FafError("vertex count larger than the file")
    pos = [cur.take("<3f") for _ in range(v)]
    (t,) = cur.take("<I")
    if t * 30 > len(cur.data):
        raise FafError("triangle count larger than the file")
    tris = []
    for _ in range(t):
        idx = cur.take("<3H")
        uvs = tuple(cur.take("<2f") for _ in range(3))
        tris.append((idx, uvs))
    return Mesh(positions=pos, triangles=tris, frames=[])


def _read_frames(cur: _Cursor, count: int) -> List[Frame]:
    if count == 0:
        (count,) = cur.take("<I")
    if count * 4 > len(cur.data):
        raise FafError("frame count larger than the file")
    frames = []
    for _ in range(count):
        (n,) = cur.take("<I")
        if n * 14 > len(cur.data):
            raise FafError("frame entry count larger than the file")
        frames.append([(e[0], tuple(e[1:])) for e in (cur.take("<H3f") for _ in range(n))])
    return frames


def parse_faf(data: bytes):
    """Reads a model back: (version, texture names, body Mesh, head Mesh)."""
    if len(data) < HEADER_SIZE or data[:6] != MAGIC:
        raise FafError("not a model (magic or size)")
    version, count = struct.unpack_from("<II", data, 8)
    names = [data[20 + 64 * i:84 + 64 * i].split(b"\0", 1)[0].decode("latin-1")
             for i in range(4)]
    cur = _Cursor(data, HEADER_SIZE)
    body = _read_mesh(cur)
    body.frames = _read_frames(cur, count)
    head = _read_mesh(cur)
    head.frames = _read_frames(cur, 0)
    return version, names, body, head

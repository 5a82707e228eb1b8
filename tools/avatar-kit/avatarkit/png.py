"""Minimal PNG writer and reader (8-bit RGBA, no interlace), stdlib only.

    from avatarkit.png import png_bytes, checker
    data = png_bytes(width, height, pixels)   # pixels: rows of (r, g, b, a)
    data = checker(64, 64, (255, 0, 0, 255), (0, 0, 255, 255), cell=8)
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _chunk(kind: bytes, body: bytes) -> bytes:
    crc = zlib.crc32(kind + body) & 0xFFFFFFFF
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)


def png_bytes(width: int, height: int, pixels) -> bytes:
    """pixels: height rows of width (r, g, b, a) tuples, top row first."""
    if width < 1 or height < 1:
        raise ValueError("picture sides must be at least 1")
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))
    if len(raw) != height * (1 + 4 * width):
        raise ValueError("pixel rows do not match the size")
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + _chunk(b"IEND", b""))


def solid(width: int, height: int, rgba) -> bytes:
    return png_bytes(width, height, [[tuple(rgba)] * width for _ in range(height)])


def checker(width: int, height: int, a, b, cell: int = 8) -> bytes:
    rows = [[tuple(a) if ((x // cell) + (y // cell)) % 2 == 0 else tuple(b)
             for x in range(width)] for y in range(height)]
    return png_bytes(width, height, rows)


def png_size(data: bytes):
    """(width, height) of a PNG, or None when the bytes are not one."""
    if len(data) < 24 or data[:8] != SIGNATURE or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])

"""The in-memory avatar blob, written from parts (for fuzz seeds and tests).

    from avatarkit.blob import build_blob
    blob = build_blob(model, b"", script, parts=[("head.png", 2, 2, b"\\0" * 16)])

Layout: "ZOAVFMEM", u32 version 1, u32 payload size (total - 16), then
u32-length-prefixed model, description and character bytes, then four part
slots, each u32 P and P bytes of record: u8 name length with NUL, the name,
NUL, u8 1, u8 0, u32 width, u32 height, u32 pixel bytes, BGRA pixels.
"""

import struct


def part_record(name: str, width: int, height: int, pixels: bytes) -> bytes:
    raw = name.encode("latin-1") + b"\0"
    if len(raw) > 255 or len(pixels) != width * height * 4:
        raise ValueError("part name too long or pixel bytes do not match the size")
    return bytes([len(raw)]) + raw + bytes([1, 0]) + struct.pack("<III", width, height, len(pixels)) + pixels


def build_blob(model: bytes, description: bytes, character: bytes, parts=(), version: int = 1) -> bytes:
    records = [part_record(*p) for p in parts]
    records += [b""] * (4 - len(records))
    body = b"".join(struct.pack("<I", len(x)) + x for x in [model, description, character] + records)
    return b"ZOAVFMEM" + struct.pack("<II", version, len(body)) + body

"""Avatar package writer and reader.

A package is u32 N (at most 256), N directory entries of 136 bytes
(char[128] NUL-terminated name, u32 offset from byte 0, u32 size), then the
entries' bytes.

    from avatarkit.package import build_package, parse_package, description_xml
    data = build_package([("model.faf", model), ("character.ai", script),
                          ("head.png", png)])
    entries = parse_package(data)      # [(name, offset, size, bytes)]

build_package() lays the bytes out back to back behind the directory;
`layout` lets a test give each entry's (offset, size) as written, and
`count` the count field, to make broken packages on purpose.
"""

import struct
from typing import Iterable, List, Optional, Sequence, Tuple
from xml.sax.saxutils import quoteattr

ENTRY_SIZE = 136
NAME_SIZE = 128
MAX_ENTRIES = 256


class PackageError(ValueError):
    pass


def build_package(entries: Sequence[Tuple[str, bytes]], count: Optional[int] = None,
                  layout: Optional[Sequence[Tuple[int, int]]] = None,
                  raw_names: Optional[Sequence[bytes]] = None, trailing: bytes = b"") -> bytes:
    n = len(entries)
    data_start = 4 + ENTRY_SIZE * n
    directory, body, pos = [], [], data_start
    for k, (name, blob) in enumerate(entries):
        raw = raw_names[k] if raw_names is not None else name.encode("latin-1")
        if raw_names is None and len(raw) >= NAME_SIZE:
            raise PackageError(f"entry name {name!r} longer than {NAME_SIZE - 1} bytes")
        offset, size = (pos, len(blob)) if layout is None else layout[k]
        directory.append(raw[:NAME_SIZE].ljust(NAME_SIZE, b"\0") + struct.pack("<II", offset, size))
        body.append(blob)
        pos += len(blob)
    head = struct.pack("<I", n if count is None else count)
    return head + b"".join(directory) + b"".join(body) + trailing


def parse_package(data: bytes) -> List[Tuple[str, int, int, bytes]]:
    if len(data) < 4:
        raise PackageError("package shorter than its count")
    (n,) = struct.unpack_from("<I", data, 0)
    if n > MAX_ENTRIES or 4 + ENTRY_SIZE * n > len(data):
        raise PackageError(f"directory of {n} entries does not fit")
    out = []
    for k in range(n):
        base = 4 + ENTRY_SIZE * k
        raw = data[base:base + NAME_SIZE]
        if b"\0" not in raw:
            raise PackageError(f"entry {k} name is not terminated")
        name = raw.split(b"\0", 1)[0].decode("latin-1")
        offset, size = struct.unpack_from("<II", data, base + NAME_SIZE)
        if offset + size > len(data):
            raise PackageError(f"entry {name!r} runs past the end")
        out.append((name, offset, size, data[offset:offset + size]))
    return out


def find_entry(entries, name: str) -> Optional[bytes]:
    for entry_name, _, _, blob in entries:
        if entry_name.lower() == name.lower():
            return blob
    return None


def description_xml(characters: Iterable[Tuple[Optional[str], Optional[str]]] = (),
                    presets: Iterable[Tuple[str, str]] = (),
                    targets: Iterable[Tuple[str, Iterable[Tuple[str, int]]]] = (),
                    root: str = "avatar") -> bytes:
    """The description document.

    characters: (type or None, file or None) per "character" element
    presets:    (var, value) per "preset"
    targets:    (object, [(name, order), ...]) per "targets" element
    """
    lines = [f"<{root}>"]
    chars = list(characters)
    if chars:
        lines.append("  <characters>")
        for kind, file in chars:
            attrs = "".join(f" {k}={quoteattr(v)}" for k, v in (("type", kind), ("file", file)) if v is not None)
            lines.append(f"    <character{attrs}/>")
        lines.append("  </characters>")
    pre = list(presets)
    if pre:
        lines.append("  <presets>")
        lines += [f"    <preset var={quoteattr(v)} value={quoteattr(str(x))}/>" for v, x in pre]
        lines.append("  </presets>")
    for obj, items in targets:
        lines.append(f"  <targets object={quoteattr(obj)}>")
        lines += [f"    <target name={quoteattr(n)} order=\"{o}\"/>" for n, o in items]
        lines.append("  </targets>")
    lines.append(f"</{root}>")
    return ("\n".join(lines) + "\n").encode("utf-8")

#!/usr/bin/env python3
"""avatar-kit: writes and inspects avatar packages for tests.

  avatar_kit.py pack OUT --model model.faf --script char.ai [--script-name NAME]
                [--description description.xml] [--entry NAME=FILE ...]
  avatar_kit.py sample OUT [--script FILE] [--textures 1|2|3] [--description]
  avatar_kit.py test-avatars DIR [--script FILE]
  avatar_kit.py summary PACKAGE
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from avatarkit.faf import FafError, parse_faf  # noqa: E402
from avatarkit.package import PackageError, build_package, parse_package  # noqa: E402
from avatarkit.png import png_size  # noqa: E402
from avatarkit.sample import MINIMAL_SCRIPT, sample_entries  # noqa: E402
from avatarkit.testset import write_test_avatars  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def summary(data: bytes) -> str:
    lines = [f"package: {len(data)} bytes"]
    entries = parse_package(data)
    lines.append(f"entries: {len(entries)}")
    for name, offset, size, blob in entries:
        kind = ""
        if name.lower().endswith(".faf"):
            try:
                version, names, body, head = parse_faf(blob)
                kind = (f" model v{version:#x} textures={names} body V={len(body.positions)} "
                        f"T={len(body.triangles)} F={len(body.frames)} head V={len(head.positions)} "
                        f"T={len(head.triangles)} F={len(head.frames)}")
            except FafError as e:
                kind = f" model (unreadable: {e})"
        elif blob[:4] == b"ZELK":
            kind = " behaviour script"
        elif png_size(blob):
            kind = " PNG %dx%d" % png_size(blob)
        elif name.lower().endswith(".xml"):
            kind = " XML"
        lines.append(f"  {name!r:28} offset={offset:<8} size={size:<8}{kind}")
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    p = sub.add_parser("pack")
    p.add_argument("out")
    p.add_argument("--model", required=True)
    p.add_argument("--script", required=True)
    p.add_argument("--script-name", default="character.ai")
    p.add_argument("--description")
    p.add_argument("--entry", action="append", default=[], metavar="NAME=FILE")
    s = sub.add_parser("sample")
    s.add_argument("out")
    s.add_argument("--script")
    s.add_argument("--textures", type=int, choices=(1, 2, 3), default=3)
    s.add_argument("--description", action="store_true")
    t = sub.add_parser("test-avatars")
    t.add_argument("dir")
    t.add_argument("--script")
    m = sub.add_parser("summary")
    m.add_argument("package")
    args = ap.parse_args(argv)

    try:
        if args.command == "pack":
            entries = [("model.faf", read(args.model)), (args.script_name, read(args.script))]
            if args.description:
                entries.append(("description.xml", read(args.description)))
            for item in args.entry:
                name, _, path = item.partition("=")
                entries.append((name, read(path)))
            write(args.out, build_package(entries))
        elif args.command == "sample":
            script = read(args.script) if args.script else MINIMAL_SCRIPT
            write(args.out, build_package(sample_entries(script, args.textures, args.description)))
        elif args.command == "test-avatars":
            script = read(args.script) if args.script else MINIMAL_SCRIPT
            write_test_avatars(args.dir, script, write)
        else:
            print(summary(read(args.package)))
    except (OSError, PackageError, FafError) as e:
        print(f"avatar_kit: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

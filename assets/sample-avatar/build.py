#!/usr/bin/env python3
"""Builds the bundled sample avatar package from its sources.

    build.py --zelk-asm PATH/zelk-asm --out assets/sample.avatar

The model and textures come from geometry.py and paint.py, the behaviour
script from character.zasm (assembled by zelk-asm), the description from
the tables below.  The output depends on nothing but these files, so the
same sources always give the same bytes.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "avatar-kit"))

from avatarkit.faf import Mesh, build_faf  # noqa: E402
from avatarkit.package import build_package, description_xml  # noqa: E402
from avatarkit.png import png_bytes  # noqa: E402

import geometry  # noqa: E402
import paint  # noqa: E402

SCRIPT_NAME = "character.ai"

# Morph target names and the model frames they drive.
HEAD_TARGETS = [
    ("Eyes closed", 0), ("Left eye closed", 1), ("Right eye closed", 2),
    ("PHON_A_I", 3), ("PHON_O", 4), ("PHON_E", 5), ("PHON_F_V", 6), ("PHON_M_B_P", 7),
    ("PHON_OTHERS", 8), ("Laugh", 9), ("Surprise", 10), ("Anger", 11), ("PHON_U", 12),
    ("Left Brow up", 13), ("Right Brow up", 14), ("PHON_VAD", 15),
]
BODY_TARGETS = [("Breath", 0)]
PRESETS = [("idle_motion", "1.0"), ("head_follow", "1.0")]


# The avatar is authored with the head's top at y = 9.4; lower it a little so
# the hair clears the top edge of the picture.
DROP = 0.6


def lowered(p):
    return (p[0], p[1] + DROP, p[2])


def to_mesh(builder, frames):
    tris = [((a, b, c), (builder.uv[a], builder.uv[b], builder.uv[c])) for a, b, c in builder.tris]
    frames = [[(i, lowered(p)) for i, p in frame] for frame in frames]
    return Mesh(positions=[lowered(p) for p in builder.pos], triangles=tris, frames=frames)


def model_bytes():
    head = geometry.Head()
    body, body_frames = geometry.body_mesh_data()
    return build_faf(to_mesh(body, body_frames), to_mesh(head.b, geometry.head_frames(head)),
                     textures=("body.png", "head.png", "head.png", "head.png"))


def description():
    return description_xml(characters=[("realtime", SCRIPT_NAME)], presets=PRESETS,
                           targets=[("head", HEAD_TARGETS), ("body", BODY_TARGETS)])


def assemble(zelk_asm):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, SCRIPT_NAME)
        subprocess.run([zelk_asm, os.path.join(HERE, "character.zasm"), out], check=True)
        with open(out, "rb") as f:
            return f.read()


def package(zelk_asm):
    head_px = paint.head_texture()
    body_px = paint.body_texture()
    entries = [
        ("model.faf", model_bytes()),
        ("description.xml", description()),
        (SCRIPT_NAME, assemble(zelk_asm)),
        ("head.png", png_bytes(geometry.HEAD_TEX_W, geometry.HEAD_TEX_H, head_px)),
        ("body.png", png_bytes(geometry.BODY_TEX_W, geometry.BODY_TEX_H, body_px)),
    ]
    return build_package(entries)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zelk-asm", required=True, help="path of the zelk-asm program")
    ap.add_argument("--out", required=True)
    args = ap.parse_args(argv)
    data = package(args.zelk_asm)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

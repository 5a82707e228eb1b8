#!/usr/bin/env python3
"""Builds an avatar package from the sources in this folder.

    build.py --out OUT.avatar [--zelk-asm PATH] [--kit DIR | --repo DIR]

The model and textures come from geometry.py and paint.py, the behaviour
script from character.zasm (assembled by zelk-asm), the description from
the tables below.  The output depends on nothing but these files, so the
same sources always give the same bytes.

The avatar kit (tools/avatar-kit of a voxavatar checkout) writes the model,
PNG and package formats.  It is found through --kit, or in the checkout
named by --repo, or else in the checkout this folder lies in; zelk-asm
likewise defaults to that checkout's build/tools/zelk-asm/zelk-asm.  So a
copy of this folder builds anywhere with --repo PATH/TO/voxavatar.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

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


# The avatar is authored with the hair's top at y = 8.55, and the engine shows
# 22 units from y = 9 down on every landscape picture; lower it so that the
# hair keeps about a twentieth of the picture's height clear above it, also
# while the head turns and nods.
DROP = 1.7


def lowered(p):
    return (p[0], p[1] + DROP, p[2])


def use_kit(kit):
    """Makes the avatar kit's modules importable; exits with a message when
    the folder holds no kit."""
    if not os.path.isfile(os.path.join(kit, "avatarkit", "__init__.py")):
        sys.exit("build.py: no avatar kit in %s (it is tools/avatar-kit of a voxavatar checkout): "
                 "pass --kit PATH/tools/avatar-kit or --repo PATH" % kit)
    sys.path.insert(0, kit)


def to_mesh(builder, frames):
    from avatarkit.faf import Mesh
    tris = [((a, b, c), (builder.uv[a], builder.uv[b], builder.uv[c])) for a, b, c in builder.tris]
    frames = [[(i, lowered(p)) for i, p in frame] for frame in frames]
    return Mesh(positions=[lowered(p) for p in builder.pos], triangles=tris, frames=frames)


def model_bytes():
    from avatarkit.faf import build_faf
    head = geometry.Head()
    body, body_frames = geometry.body_mesh_data()
    return build_faf(to_mesh(body, body_frames), to_mesh(head.b, geometry.head_frames(head)),
                     textures=("body.png", "head.png", "head.png", "head.png"))


def description():
    from avatarkit.package import description_xml
    return description_xml(characters=[("realtime", SCRIPT_NAME)], presets=PRESETS,
                           targets=[("head", HEAD_TARGETS), ("body", BODY_TARGETS)])


def assemble(zelk_asm):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, SCRIPT_NAME)
        subprocess.run([zelk_asm, os.path.join(HERE, "character.zasm"), out], check=True)
        with open(out, "rb") as f:
            return f.read()


def package(zelk_asm):
    from avatarkit.package import build_package
    from avatarkit.png import png_bytes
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
    ap.add_argument("--out", required=True, help="the package to write")
    ap.add_argument("--zelk-asm", help="path of the zelk-asm program (default: REPO/build/tools/zelk-asm/zelk-asm)")
    ap.add_argument("--kit", help="the avatar kit folder (default: REPO/tools/avatar-kit)")
    ap.add_argument("--repo", help="a voxavatar checkout (default: the one this folder lies in)")
    args = ap.parse_args(argv)
    repo = os.path.abspath(args.repo if args.repo else os.path.join(HERE, "..", ".."))
    use_kit(os.path.abspath(args.kit) if args.kit else os.path.join(repo, "tools", "avatar-kit"))
    zelk_asm = args.zelk_asm or os.path.join(repo, "build", "tools", "zelk-asm", "zelk-asm")
    if not os.access(zelk_asm, os.X_OK):
        sys.exit("build.py: no zelk-asm program at %s: build it (cmake --build BUILD --target zelk-asm) "
                 "and pass --zelk-asm PATH" % zelk_asm)
    data = package(zelk_asm)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

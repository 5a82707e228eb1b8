"""A small, complete test avatar built from code.

    from avatarkit.sample import sample_entries, MINIMAL_SCRIPT
    entries = sample_entries(script=MINIMAL_SCRIPT, textures=3, description=True)
    data = build_package(entries)

The head is a flat grid nearer the viewer than the body, with the sixteen
blend-shape frames the default target table expects (frame k moves a mouth
or eye vertex); the body has one frame ("Breath").
"""

from .faf import Mesh, build_faf, grid_mesh
from .package import description_xml
from .png import checker, solid

# A compiled behaviour script: variables "globaltime" and "AvatarStopped",
# entry "on_Stop" sets AvatarStopped to 1.
MINIMAL_SCRIPT = bytes.fromhex(
    "5a454c4b" "02000000" "0000" "0200"
    "00" "0a" + b"globaltime".hex() +
    "00" "0d" + b"AvatarStopped".hex() +
    "0000" "0000"
    "0000" "0100" "07" + b"on_Stop".hex() + "3f00" "0000"
    "0a000000" "42" "0100" "40" "0000803f" "28" "e6"
    "01" "ff")

HEAD_FRAMES = 16


def head_mesh() -> Mesh:
    mesh = grid_mesh(4, 4, x0=-5.0, y0=8.0, width=10.0, height=12.0, z=0.0)
    frames = []
    for f in range(HEAD_FRAMES):
        k = (6 + f) % len(mesh.positions)
        x, y, z = mesh.positions[k]
        frames.append([(k, (x, y + 0.5 + 0.05 * f, z))])
    mesh.frames = frames
    return mesh


def body_mesh() -> Mesh:
    mesh = grid_mesh(2, 2, x0=-8.0, y0=18.0, width=16.0, height=13.0, z=1.0)
    x, y, z = mesh.positions[1]
    mesh.frames = [[(1, (x, y - 0.5, z))]]
    return mesh


def sample_model(textures: int = 1) -> bytes:
    """textures: 1 (head only), 2 (body + head) or 3 (plus a third)."""
    names = {1: ("head.png", "head.png", "head.png", "head.png"),
             2: ("body.png", "head.png", "head.png", "head.png"),
             3: ("body.png", "head.png", "eyes.png", "HEAD.png")}[textures]
    return build_faf(body_mesh(), head_mesh(), textures=names)


def sample_textures(textures: int = 1):
    out = [("head.png", checker(32, 32, (230, 190, 160, 255), (200, 150, 120, 255), cell=4))]
    if textures >= 2:
        out.append(("body.png", solid(16, 8, (40, 60, 160, 255))))
    if textures >= 3:
        out.append(("eyes.png", checker(8, 4, (255, 255, 255, 255), (0, 0, 0, 255), cell=2)))
    return out


def sample_description(script_name: str = "character.ai") -> bytes:
    return description_xml(
        characters=[("default", "idle.ai"), ("realtime", script_name)],
        presets=[("gain", "1.0")],
        targets=[("head", [("PHON_A_I", 3), ("PHON_O", 4), ("Eyes closed", 0)]),
                 ("body", [("Breath", 0)])])


def sample_entries(script: bytes = MINIMAL_SCRIPT, textures: int = 1, description: bool = False):
    """(name, bytes) entries of a sample package."""
    entries = [("model.faf", sample_model(textures))]
    if description:
        entries.append(("description.xml", sample_description("live.ai")))
        entries.append(("live.ai", script))
        entries.append(("idle.ai", script))
    else:
        entries.append(("character.ai", script))
    entries += sample_textures(textures)
    return entries

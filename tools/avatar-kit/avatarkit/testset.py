"""The avatar packages the test suites read (written at build time).

Good packages:
  minimal.avatar          head texture only, no description, "character.ai"
  two-textures.avatar     body and head textures
  full.avatar             three textures, description choosing "live.ai"
Broken packages, one fault each:
  no-model.avatar         no "model.faf"
  bad-description.avatar  "description.xml" is not well-formed
  missing-character.avatar  the description names a script that is absent
Models alone: minimal.faf (one triangle and frame per mesh), sample.faf.
"""

import os

from .faf import Mesh, build_faf
from .package import build_package, description_xml
from .sample import sample_entries, sample_model


def _minimal_faf() -> bytes:
    tri = Mesh(positions=[(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)],
               triangles=[((0, 1, 2), ((0.0, 0.0), (1.0, 0.0), (0.0, 1.0)))],
               frames=[[(0, (0.0, 0.0, 0.0))]])
    return build_faf(tri, tri, textures=("head.png", "head.png", "head.png", "head.png"))


def test_packages(script: bytes):
    minimal = sample_entries(script, textures=1)
    yield "minimal.avatar", build_package(minimal)
    yield "two-textures.avatar", build_package(sample_entries(script, textures=2))
    yield "full.avatar", build_package(sample_entries(script, textures=3, description=True))
    yield "no-model.avatar", build_package([e for e in minimal if e[0] != "model.faf"])
    yield "bad-description.avatar", build_package(minimal + [("description.xml", b"<avatar><characters>")])
    missing = description_xml(characters=[("realtime", "missing.ai")])
    yield "missing-character.avatar", build_package(
        [e for e in minimal if e[0] != "character.ai"] + [("description.xml", missing)])
    yield "minimal.faf", _minimal_faf()
    yield "sample.faf", sample_model(3)


def write_test_avatars(directory: str, script: bytes, write) -> None:
    for name, data in test_packages(script):
        write(os.path.join(directory, name), data)

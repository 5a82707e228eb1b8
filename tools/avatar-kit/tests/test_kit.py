import struct
import unittest
import zlib

from avatarkit.faf import FafError, Mesh, build_faf, grid_mesh, parse_faf
from avatarkit.package import PackageError, build_package, parse_package
from avatarkit.png import png_bytes, png_size
from avatarkit.sample import MINIMAL_SCRIPT, sample_entries


def triangle():
    return Mesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [((0, 1, 2), ((0, 0), (1, 0), (0, 1)))],
                [[(0, (0, 0, 0))]])


class FafTest(unittest.TestCase):
    def test_smallest_model_is_464_bytes_and_reads_back(self):
        data = build_faf(triangle(), triangle(), textures=("b.png", "h.png"))
        self.assertEqual(len(data), 464)
        self.assertEqual(data[:6], b"ZO3DMF")
        self.assertEqual(struct.unpack_from("<II", data, 8), (0x201202, 1))
        version, names, body, head = parse_faf(data)
        self.assertEqual(names, ["b.png", "h.png", "", ""])
        self.assertEqual(head.triangles, triangle().triangles)

    def test_body_count_in_section_when_header_says_zero(self):
        data = build_faf(triangle(), triangle(), body_count_in_header=False)
        self.assertEqual(len(data), 468)
        self.assertEqual(struct.unpack_from("<I", data, 12)[0], 0)
        self.assertEqual(len(parse_faf(data)[2].frames), 1)

    def test_validation_rejects_what_the_engine_rejects(self):
        bad = triangle()
        bad.frames = [[(0, (0, 0, 0)), (0, (1, 1, 1))]]
        with self.assertRaises(FafError):
            build_faf(bad, triangle())
        build_faf(bad, triangle(), check=False)

    def test_grid_triangles_face_the_viewer(self):
        g = grid_mesh(2, 1, 0, 0, 2, 1)
        for (a, b, c), _ in g.triangles:
            (x0, y0, _), (x1, y1, _), (x2, y2, _) = g.positions[a], g.positions[b], g.positions[c]
            self.assertGreater((x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0), 0)


class PackageTest(unittest.TestCase):
    def test_package_round_trip(self):
        entries = sample_entries(MINIMAL_SCRIPT, textures=3, description=True)
        parsed = parse_package(build_package(entries))
        self.assertEqual([(n, b) for n, _, _, b in parsed], entries)

    def test_truncated_package_is_reported(self):
        data = build_package(sample_entries())
        with self.assertRaises(PackageError):
            parse_package(data[:-1])

    def test_png_is_well_formed(self):
        data = png_bytes(2, 1, [[(1, 2, 3, 4), (5, 6, 7, 8)]])
        self.assertEqual(png_size(data), (2, 1))
        length = struct.unpack(">I", data[33:37])[0]
        self.assertEqual(zlib.decompress(data[41:41 + length]), b"\0\1\2\3\4\5\6\7\x08")


if __name__ == "__main__":
    unittest.main()

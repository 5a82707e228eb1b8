#!/usr/bin/python3
"""Tests of the goal figures headclip's clips are judged by (goal_summary.py)
and of headclip.py's clips (where python3-numpy and python3-opencv are
installed)."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'track-eval'))
import goal_summary  # noqa: E402


def write_clip(folder, frames):
    """frames: (yaw, face x, face side, tracked, shown); face y 72, window the
    whole 176 x 144 picture, the track reported on the face's centre."""
    truth = os.path.join(folder, 'c.csv')
    run = os.path.join(folder, 'c.txt')
    with open(truth, 'w') as t, open(run, 'w') as r:
        r.write('# window 176x144 at 0,0 of 176x144, tracked at 176x144\n')
        for k, (yaw, x, side, tracked, shown) in enumerate(frames):
            t.write('%d,%.1f,0,0,%.1f,80,%.1f,%d,%.1f,72\n' % (k, yaw, x, side, shown, x))
            r.write('%d,%d,%.1f,72,30,40,0,0,0\n' % (k, tracked, x))
    return run, truth


class GoalLossesTest(unittest.TestCase):
    def test_losses_the_goal_forbids(self):
        on, off = 1, 0
        cases = [
            # name, frames (yaw, x, side, tracked, shown), forbidden losses, all losses
            ('lost in plain view', [(0, 88, 40, on, 1)] * 3 + [(0, 88, 40, off, 1)] * 2 + [(0, 88, 40, on, 1)],
             ['3+2'], 1),
            ('never back', [(0, 88, 40, on, 1)] * 3 + [(0, 88, 40, off, 1)] * 3, ['3+3-'], 1),
            ('turned past 30', [(0, 88, 40, on, 1)] * 3 + [(35, 88, 40, off, 1)] * 2 + [(0, 88, 40, on, 1)], [], 1),
            ('moving fast', [(0, 60 + 8 * k, 40, on if k < 3 else off, 1) for k in range(6)], [], 1),
            ('eyes 12 px apart', [(0, 88, 20, on, 1)] * 3 + [(0, 88, 20, off, 1)] * 3, [], 1),
            ('left the picture', [(0, 88, 40, on, 1)] * 3 + [(0, 88, 40, off, 0)] * 3, [], 0),
            # 4 px of a 40 px square past the edge: in view, lost there.
            ('a tenth past the edge', [(0, 16, 40, on, 1)] * 3 + [(0, 16, 40, off, 1)] * 2 + [(0, 16, 40, on, 1)],
             ['3+2'], 0),
            # Half the square past the edge: not in view.
            ('half past the edge', [(0, 0, 40, on, 1)] * 3 + [(0, 0, 40, off, 1)] * 2 + [(0, 0, 40, on, 1)], [], 0),
        ]
        for name, frames, forbidden, losses in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                c = goal_summary.clip_figures(*write_clip(folder, frames))
                self.assertEqual(c['goal_losses'], forbidden)
                self.assertEqual(len(c['losses']), losses)

    def test_edge_frames_counted_with_a_quarter_past_at_most(self):
        frames = [(0, 88, 40, 1, 1), (0, 16, 40, 1, 1), (0, 12, 40, 0, 1), (0, 8, 40, 1, 1), (0, 4, 40, 1, 1)]
        with tempfile.TemporaryDirectory() as folder:
            c = goal_summary.clip_figures(*write_clip(folder, frames))
        # 10 %, 20 % and 30 % past: the first two count, one of them tracked.
        self.assertEqual((c['edge'], c['edge_on']), (2, 1))


def opencv_python():
    """The interpreter headclip.py names, if it has numpy and OpenCV."""
    with open(os.path.join(HERE, 'headclip.py')) as f:
        interpreter = f.readline()[2:].strip()
    try:
        subprocess.run([interpreter, '-c', 'import cv2, numpy'], check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return None
    return interpreter


@unittest.skipIf(opencv_python() is None, 'python3-numpy and python3-opencv not installed')
class RenderTest(unittest.TestCase):
    def render(self, folder, tag, motion, face):
        base = os.path.join(folder, tag)
        args = [opencv_python(), os.path.join(HERE, 'headclip.py'), 'render', '--out', base + '.y4m', '--truth',
                base + '.csv', '--eyes', base + '.eyes', '--motion', motion, '--size', '176x144', '--frames', '4',
                '--seed', '5']
        if face:
            args += ['--face', face]
        subprocess.run(args, check=True)
        return [open(base + ext, 'rb').read() for ext in ('.y4m', '.csv', '.eyes')]

    def face_picture(self, folder):
        """A stand-in photograph (grey, dark pupils) and its landmarks."""
        w = h = 400
        pixels = bytearray([150] * (w * h * 3))
        for cx in (160, 240):
            for y in range(172, 189):
                for x in range(cx - 8, cx + 9):
                    if (x - cx) ** 2 + (y - 180) ** 2 <= 64:
                        pixels[3 * (y * w + x):3 * (y * w + x) + 3] = b'\x14\x14\x14'
        path = os.path.join(folder, 'face.ppm')
        with open(path, 'wb') as f:
            f.write(b'P6 %d %d 255\n' % (w, h) + bytes(pixels))
        points = [(160, 180), (240, 180)] + [(200, 265)] * 187
        with open(os.path.join(folder, 'face.tem'), 'w') as f:
            f.write('189\n' + ''.join('%d %d\n' % p for p in points))
        return path

    def test_same_bytes_every_run_and_formats(self):
        with tempfile.TemporaryDirectory() as folder:
            face = self.face_picture(folder)
            first = self.render(folder, 'a', 'nod', face)
            self.assertEqual(first, self.render(folder, 'b', 'nod', face))
            clip, truth, eyes = first
            self.assertTrue(clip.startswith(b'YUV4MPEG2 W176 H144 F15:1 '))
            self.assertEqual(len(clip) - clip.index(b'\n') - 1, 4 * (6 + 176 * 144 * 3 // 2))
            rows = [line.split(',') for line in truth.decode().splitlines()]
            self.assertEqual([len(r) for r in rows], [10] * 4)
            self.assertEqual([int(r[0]) for r in rows], [0, 1, 2, 3])
            self.assertEqual(len(eyes.decode().splitlines()), 4)

    def test_sets_keep_dev_and_held_people_and_pictures_apart(self):
        with tempfile.TemporaryDirectory() as data:
            people = os.path.join(data, 'faces', 'london', 'neutral_front')
            os.makedirs(people)
            for k in range(10):
                open(os.path.join(people, '%03d_03.tem' % k), 'w').close()
            for d in ('a', 'b'):
                os.makedirs(os.path.join(data, 'nonfaces', d))
                for k in range(5):
                    open(os.path.join(data, 'nonfaces', d, '%d.jpg' % k), 'w').close()
            code = ('import json, sys; sys.path.insert(0, %r); import headclip; print(json.dumps('
                    '{n: headclip.set_list(n, %r) for n in ("shell-dev", "shell-held", "shell-held2")}))' % (HERE, data))
            sets = json.loads(subprocess.run([opencv_python(), '-c', code], check=True, capture_output=True,
                                             text=True).stdout)
        held_people = {os.path.join(people, '%03d_03.jpg' % k) for k in (4, 9)}
        held_pictures = {os.path.join(data, 'nonfaces', 'a', '4.jpg'), os.path.join(data, 'nonfaces', 'b', '4.jpg')}
        for name, rows in sets.items():
            used_people = {r[4] for r in rows if r[4]}
            used_pictures = {r[5] for r in rows if r[5]}
            if name == 'shell-dev':
                self.assertFalse(used_people & held_people)
                self.assertFalse(used_pictures & held_pictures)
            else:
                self.assertEqual(used_people, held_people)
                self.assertTrue(used_pictures <= held_pictures)
        # The second held set pairs people, motions and seeds afresh.
        first = {(r[1], r[2], r[3], r[4]) for r in sets['shell-held']}
        self.assertFalse(first & {(r[1], r[2], r[3], r[4]) for r in sets['shell-held2']})
        self.assertTrue(all(r[0].startswith('held2-') for r in sets['shell-held2']))

    def test_face_free_clip_has_no_eyes(self):
        with tempfile.TemporaryDirectory() as folder:
            _, truth, eyes = self.render(folder, 'f', 'free', None)
            self.assertEqual(eyes, b'')
            self.assertTrue(all(line.split(',')[7] == '0' for line in truth.decode().splitlines()))


if __name__ == '__main__':
    unittest.main()

#!/usr/bin/python3
"""The tracker's goal figures on a real recording, against the dlib teacher.

    real_summary.py RUN.txt EYES.csv TEACHER_ABSOLUTE.csv

RUN.txt is a track-eval output (its window line and frame lines), EYES.csv
the teacher's eye centres in that clip's pixels (frames where dlib's
detector found the face), TEACHER_ABSOLUTE.csv the teacher's head angles
relative to the camera (teacher-pose.py --absolute). A frame is frontal
when the teacher's yaw is within +-15 degrees. The face's square is as the
rendered clips' truth has it: side = eye distance / 0.6, centre a quarter
side below the eyes' middle (along the face's own down); a tracked frame is
on the face when the reported centre lies within half a side of it. The
face is in view when its square lies inside the window handed over.

Prints: the first frame dlib finds the face; the first frontal frame; the
first frame tracked on the face and how many frames after the first
frontal one that is; the share of the frames where dlib finds the face (in
view) tracked on the face; tracked frames off the face.
"""
import math
import re
import sys


def read_rows(path, columns):
    rows = {}
    for line in open(path):
        f = line.strip().split(',')
        if len(f) >= columns and f[0].isdigit():
            rows[int(f[0])] = [float(v) for v in f[1:]]
    return rows


def main():
    run, eyes_path, teacher_path = sys.argv[1:4]
    window, tracked = None, {}
    for line in open(run):
        m = re.match(r'# window (\d+)x(\d+) at (\d+),(\d+)', line)
        if m:
            w, h, x, y = (int(v) for v in m.groups())
            window = (x, y, w, h)
        elif line[0].isdigit():
            f = line.strip().split(',')
            tracked[int(f[0])] = (f[1] == '1', float(f[2]), float(f[3]))
    eyes = read_rows(eyes_path, 5)
    teacher = read_rows(teacher_path, 4)
    wx, wy, ww, wh = window
    frames = sorted(tracked)
    face, on_face, in_view = {}, {}, {}
    for k in frames:
        if k not in eyes:
            continue
        x1, y1, x2, y2 = eyes[k][:4]
        d = math.hypot(x2 - x1, y2 - y1)
        side = d / 0.6
        # Down along the face: the eye line turned a quarter clockwise
        # (pictures top row first).
        dx, dy = -(y2 - y1) / max(d, 1e-6), (x2 - x1) / max(d, 1e-6)
        cx = 0.5 * (x1 + x2) + 0.25 * side * dx
        cy = 0.5 * (y1 + y2) + 0.25 * side * dy
        face[k] = (cx, cy, side)
        in_view[k] = cx - side / 2 >= wx and cx + side / 2 <= wx + ww and cy - side / 2 >= wy and cy + side / 2 <= wy + wh
        t, x, y = tracked[k]
        on_face[k] = t and math.hypot(x - cx, y - cy) <= side / 2
    found = [k for k in frames if k in face]
    frontal = [k for k in found if k in teacher and abs(teacher[k][0]) <= 15.0]
    taken = [k for k in frames if on_face.get(k)]
    first_found = found[0] if found else None
    first_frontal = frontal[0] if frontal else None
    first_taken = taken[0] if taken else None
    seen = [k for k in found if in_view[k]]
    seen_on = sum(1 for k in seen if on_face[k])
    all_on = sum(1 for k in found if on_face[k])
    n_tracked = sum(1 for k in frames if tracked[k][0])
    off = sum(1 for k in frames if tracked[k][0] and not on_face.get(k, False))
    print('# frames %d; dlib finds the face in %d (%d with its square inside the window); first found at %s' %
          (len(frames), len(found), len(seen), first_found))
    print('# first frontal frame (teacher yaw within +-15): %s; first frame tracked on the face: %s; taken %s' %
          (first_frontal, first_taken,
           'never' if first_taken is None else
           ('%d frames after the first frontal frame' % (first_taken - first_frontal)) if first_frontal is not None
           else '-'))
    print('# frames where dlib finds the face tracked on the face: %.3f (%d of %d) in the window; '
          '%.3f (%d of %d) in all' % (seen_on / max(1, len(seen)), seen_on, len(seen), all_on / max(1, len(found)),
                                       all_on, len(found)))
    print('# tracked frames %d, off the face (or where dlib finds none) %d' % (n_tracked, off))


if __name__ == '__main__':
    main()

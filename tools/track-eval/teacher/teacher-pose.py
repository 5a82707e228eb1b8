#!/usr/bin/python3
"""The peer teacher's second step: head angles from dlib's 68 landmarks.

    teacher-pose.py --size WxH [--eyes EYES.csv --eyes-scale S] [--absolute] LANDMARKS.csv > TEACHER.csv

Fits a generic 3D face (six anthropometric points: nose tip, chin, outer eye
corners, mouth corners; millimetres, x right, y up, z towards the camera)
to the landmarks of each frame with OpenCV's solvePnP (a pinhole camera with
the focal length of the picture width, centred), and writes
frame,yaw_deg,pitch_deg,roll_deg relative to the first frame with a face,
in track-eval's truth convention (pictures top row first). Frames without
landmarks get no line (--absolute: relative to the camera, a frontal face at
0). --eyes also writes the eye centres (means of the six
points around each eye) as track-eval --eyes lines, multiplied by
--eyes-scale (for a clip of the same picture at another size).
"""
import argparse
import math
import sys

import cv2
import numpy as np

# 68-point indices: nose tip 30, chin 8, outer eye corners 36 and 45,
# mouth corners 48 and 54.
INDICES = [30, 8, 36, 45, 48, 54]
MODEL = np.array([
    (0.0, 0.0, 0.0),
    (0.0, -63.6, -12.5),
    (-43.3, 32.7, -26.0),
    (43.3, 32.7, -26.0),
    (-28.9, -28.9, -24.1),
    (28.9, -28.9, -24.1),
], dtype=np.float64)


def angles(rotation):
    """Yaw (about the vertical axis), pitch (about the horizontal axis) and
    roll (in the picture plane) of a rotation that takes the face's axes
    (x right, y up, z towards the camera) into the camera's, in degrees."""
    # Camera axes of OpenCV: x right, y down, z away. Express the turn in
    # axes with y up and z towards the camera.
    flip = np.diag([1.0, -1.0, -1.0])
    r = flip @ rotation @ flip
    # r = Rz(roll) Rx(pitch) Ry(yaw) applied to face coordinates.
    yaw = math.atan2(-r[2, 0], r[2, 2])
    pitch = math.asin(max(-1.0, min(1.0, r[2, 1])))
    roll = math.atan2(-r[0, 1], r[1, 1])
    # track-eval's truth turns the other way about the vertical and the
    # horizontal axis (checked on rendered clips of known pose).
    return [math.degrees(a) for a in (-yaw, -pitch, roll)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", required=True, help="clip size WxH")
    parser.add_argument("--eyes", help="eye centres out, track-eval --eyes lines")
    parser.add_argument("--eyes-scale", type=float, default=1.0)
    parser.add_argument("--absolute", action="store_true", help="angles relative to the camera, not the first frame")
    parser.add_argument("landmarks")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.lower().split("x"))
    camera = np.array([[width, 0, width / 2.0], [0, width, height / 2.0], [0, 0, 1]], dtype=np.float64)
    first = None
    previous = None
    eyes = open(args.eyes, "w") if args.eyes else None
    with open(args.landmarks) as f:
        for line in f:
            values = line.strip().split(",")
            if len(values) != 1 + 2 * 68:
                continue
            frame = int(values[0])
            points = np.array(values[1:], dtype=np.float64).reshape(68, 2)
            image = points[INDICES]
            if eyes:
                e1 = points[36:42].mean(axis=0) * args.eyes_scale
                e2 = points[42:48].mean(axis=0) * args.eyes_scale
                eyes.write("%d,%.3f,%.3f,%.3f,%.3f\n" % (frame, e1[0], e1[1], e2[0], e2[1]))
            if previous is None:
                ok, rvec, tvec = cv2.solvePnP(MODEL, image, camera, None, flags=cv2.SOLVEPNP_ITERATIVE)
            else:
                ok, rvec, tvec = cv2.solvePnP(MODEL, image, camera, None, rvec=previous[0].copy(),
                                              tvec=previous[1].copy(), useExtrinsicGuess=True,
                                              flags=cv2.SOLVEPNP_ITERATIVE)
            if not ok:
                continue
            previous = (rvec, tvec)
            rotation, _ = cv2.Rodrigues(rvec)
            if first is None:
                # Absolute: the camera's own frontal face (the model's y up
                # and z towards the camera are the camera's -y and -z).
                first = np.diag([1.0, -1.0, -1.0]) if args.absolute else rotation
            # The turn since the first frame, in the camera's axes.
            relative = rotation @ first.T
            yaw, pitch, roll = angles(relative)
            print("%d,%.4f,%.4f,%.4f" % (frame, yaw, pitch, roll))
    if eyes:
        eyes.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

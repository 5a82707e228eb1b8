#!/bin/sh
# The tracker's goal figures on the real recording that run-real.sh decoded:
# with the example host's arm's-length window and with the whole frame, on
# the scaled inset and on the crop, the frame at which the face is first
# tracked against its first frontal frame (the teacher's yaw within +-15
# degrees), and the share of the frames where dlib's detector finds the face
# that are tracked on it (real_summary.py).
# Usage: run-real-goal.sh REAL_DIR OUT_DIR TRACK_EVAL [--tables MODEL.vxdt]
# REAL_DIR holds run-real.sh's scaled.y4m, crop.y4m, their .eyes, teacher.csv
# and teacher-absolute.csv. The recording is test material only.
set -e
R=$1
OUT=$2
EVAL=$3
[ -n "$EVAL" ] || { echo "usage: run-real-goal.sh REAL_DIR OUT_DIR TRACK_EVAL [--tables MODEL.vxdt]" >&2; exit 2; }
shift 3
TABLES=""
if [ "$1" = --tables ] && [ -n "$2" ]; then TABLES="--tables $2"; fi
HERE=$(dirname "$0")
mkdir -p "$OUT"
for clip in scaled crop; do
  for window in arm whole; do
    echo "== $clip, window $window"
    # shellcheck disable=SC2086
    "$EVAL" --window $window --truth "$R/teacher.csv" --visible "$R/$clip.eyes" $TABLES "$R/$clip.y4m" \
      > "$OUT/$clip-$window.txt"
    grep -E '^# (window|frames)' "$OUT/$clip-$window.txt"
    python3 "$HERE/real_summary.py" "$OUT/$clip-$window.txt" "$R/$clip.eyes" "$R/teacher-absolute.csv"
  done
done

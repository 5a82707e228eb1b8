#!/bin/sh
# The real-recording measurement: the camera picture inset of the
# forensics-samples-files screen recording (a person at a desk, 250 frames
# at 30 fps, CC-BY-SA-4.0; measurement only, nothing of it is kept in the
# tree) against the dlib + solvePnP teacher.
# Usage: run-real.sh BUILD_DIR WORK_DIR. Needs VOX_TRACK_TEACHER_PACKAGES
# (scripts/setup.sh), ffmpeg, and BUILD_DIR configured with
# -DVOX_BUILD_TRACK_TEACHER=ON (for track-eval-landmarks).
set -e
T=$1/tools/track-eval
W=$2
HERE=$(dirname "$0")
MOVIE=/usr/share/forensics-samples/original-files/movie2/movie-hello.mp4
mkdir -p "$W"
# The inset at its own size (248 x 186) for the teacher; scaled to the
# tracker's width (176 x 132) for the tracker; a 176 x 132 crop of the inset
# at its own pixels (larger face) as well.
ffmpeg -v error -y -i "$MOVIE" -vf "crop=248:186:117:85" -pix_fmt yuv420p -an "$W/inset.y4m"
ffmpeg -v error -y -i "$MOVIE" -vf "crop=248:186:117:85,scale=176:132:flags=area" -pix_fmt yuv420p -an "$W/scaled.y4m"
ffmpeg -v error -y -i "$W/inset.y4m" -vf "crop=176:132:22:19" -pix_fmt yuv420p "$W/crop.y4m"
"$T/track-eval-landmarks" "$W/inset.y4m" > "$W/inset.landmarks"
"$HERE/teacher-pose.py" --size 248x186 --eyes "$W/inset.eyes" "$W/inset.landmarks" > "$W/teacher.csv"
"$HERE/teacher-pose.py" --size 248x186 --absolute "$W/inset.landmarks" > "$W/teacher-absolute.csv"
awk -F, -v OFS=, '{print $1, $2 * 176 / 248, $3 * 176 / 248, $4 * 176 / 248, $5 * 176 / 248}' "$W/inset.eyes" > "$W/scaled.eyes"
awk -F, -v OFS=, '{print $1, $2 - 22, $3 - 19, $4 - 22, $5 - 19}' "$W/inset.eyes" > "$W/crop.eyes"
for clip in scaled crop; do
  for flags in 0x500 0; do
    echo "== $clip flags $flags, built-in detector"
    "$T/track-eval" --flags $flags --truth "$W/teacher.csv" --all-visible "$W/$clip.y4m" | grep '^#'
    echo "== $clip flags $flags, started on the teacher's eyes"
    "$T/track-eval" --flags $flags --truth "$W/teacher.csv" --eyes "$W/$clip.eyes" --all-visible "$W/$clip.y4m" | grep '^#'
  done
done
# The goal figures: first frame taken, frames where dlib finds the face
# tracked on it (run-real-goal.sh).
sh "$HERE/run-real-goal.sh" "$W" "$W/goal" "$T/track-eval"

#!/bin/sh
# Renders the evaluation clips and runs track-eval on each with flags 0x500
# and 0; prints the figure lines. Usage: run-figures.sh BUILD_DIR WORK_DIR
# [LONDON_DIR]. Faces: painted (procedural seeds 1, 2) and, with LONDON_DIR,
# the held-out London picture 144_03 (never used in training).
set -e
B=$1/tools/track-eval/track-eval
W=$2
L=${3:-}
mkdir -p "$W"
run() {  # name, render options...
  name=$1; shift
  "$B" render --out "$W/$name.y4m" --truth "$W/$name.csv" --eyes "$W/$name.eyes" "$@"
  for flags in 0x500 0; do
    echo "== $name flags $flags"
    "$B" --flags $flags --truth "$W/$name.csv" --eyes "$W/$name.eyes" "$W/$name.y4m" | grep '^#'
  done
}
for eyes in 20 30 45 65; do
  for motion in yaw pitch roll mixed; do
    run "p1-$motion-$eyes" --procedural 1 --motion $motion --frames 300 --eye-distance $eyes
  done
done
run p2-mixed-30-dim --procedural 2 --motion mixed --frames 300 --eye-distance 30 --light 0.4,0.3 --seed 5
run p1-mixed-30-600 --procedural 1 --motion mixed --frames 600 --eye-distance 30
run p2-translate-30 --procedural 2 --motion translate --frames 300 --eye-distance 30
run p2-scale-30 --procedural 2 --motion scale --frames 300 --eye-distance 30
run blank --blank --frames 300
if [ -n "$L" ]; then
  for motion in yaw pitch roll mixed; do
    run "l144-$motion-30" --face "$L/144_03.jpg" --motion $motion --frames 300 --eye-distance 30
  done
fi

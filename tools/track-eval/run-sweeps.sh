#!/bin/bash
# Turn gain on rendered sweeps of held-out London people: renders 120 clips
# (20 people x yaw, pitch, mixed at 176 x 144 eye distance 30, yaw at eye
# distance 20, yaw and pitch at 640 x 480 eye distance 90; 300 frames),
# runs track-eval on each started on the true eyes and prints the gain
# (tracked change / true change) and errors per axis with sweep_summary.py.
# Usage: run-sweeps.sh BUILD_DIR WORK_DIR LONDON_DIR [FLAGS...] (default
# 0x500 0). The people are never used to tune the tracker (tuning used
# 001-009 and painted faces).
set -e
B=$1/tools/track-eval/track-eval
W=$2
L=$3
shift 3
FLAGS=${*:-0x500 0}
HERE=$(cd "$(dirname "$0")" && pwd)
PEOPLE="005 010 016 021 027 033 039 045 066 081 090 097 103 112 118 123 128 134 139 144"
mkdir -p "$W/clips"
jobs=$(nproc)
render() {  # person motion size eyes
  n="$W/clips/$1-$2-$3-$4"
  [ -f "$n.y4m" ] || "$B" render --out "$n.y4m" --truth "$n.csv" --eyes "$n.eyes" --face "$L/$1_03.jpg" \
    --motion "$2" --frames 300 --size "$3" --eye-distance "$4" > /dev/null
}
track() {  # clip flags
  n=${1%.y4m}
  "$B" --flags "$2" --truth "$n.csv" --eyes "$n.eyes" "$1" > "$W/$2/$(basename "$n").out"
}
export -f render track
export B W L
for p in $PEOPLE; do
  for s in "yaw 176x144 30" "pitch 176x144 30" "mixed 176x144 30" "yaw 176x144 20" "yaw 640x480 90" "pitch 640x480 90"; do
    echo "$p $s"
  done
done | xargs -P "$jobs" -L 1 bash -c 'render $0 $1 $2 $3'
for flags in $FLAGS; do
  mkdir -p "$W/$flags"
  ls "$W"/clips/*.y4m | xargs -P "$jobs" -I{} bash -c "track {} $flags"
  echo "== flags $flags"
  python3 "$HERE/sweep_summary.py" "$W/clips" "$W/$flags"
done

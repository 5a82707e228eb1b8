#!/bin/bash
# The tracker's goal figures on heads that are not its own model: clips of
# photographed people on a shell of headclip.py's own (README.md), each run
# with the example host's arm's-length window and with the whole frame.
#
#   run-shell-clips.sh BUILD_DIR WORK_DIR DATA_DIR shell-dev|shell-held|shell-held2|shell-glasses [TRACK_EVAL] [--tables MODEL.vxdt]
#
# DATA_DIR is the shared data folder (faces/london/neutral_front, faces/congress, nonfaces/).
# shell-held renders the people every table and tuning leaves out (every
# fifth .tem name in sorted order, 005, 010, ...) over the face-free
# pictures the detector holds out (every fifth path in sorted order);
# shell-dev the others; shell-glasses 12 held-out Congress portraits of people
# wearing glasses (placed by dlib's landmarks: BUILD_DIR needs
# -DVOX_BUILD_TRACK_TEACHER=ON to render it). The clips go to WORK_DIR/clips unless CLIPS names a
# folder that already holds them (a second run only re-tracks; results are
# kept in WORK_DIR/arm and WORK_DIR/whole, so use a fresh WORK_DIR for
# another binary). TRACK_EVAL (default BUILD_DIR's) is the binary that
# tracks; --tables hands it a face search table. goal_summary.py prints the
# figures per window.
set -e
if [ $# -lt 4 ]; then
  echo "usage: run-shell-clips.sh BUILD_DIR WORK_DIR DATA_DIR shell-dev|shell-held|shell-held2|shell-glasses [TRACK_EVAL] [--tables MODEL.vxdt]" >&2
  exit 2
fi
W=$2
D=$3
SET=$4
EVAL=$1/tools/track-eval/track-eval
LANDMARKS=$1/tools/track-eval/track-eval-landmarks
shift 4
if [ $# -gt 0 ] && [ "$1" != --tables ]; then EVAL=$1; shift; fi
TABLES=""
if [ $# -gt 0 ]; then
  [ "$1" = --tables ] && [ -n "$2" ] || { echo "run-shell-clips.sh: --tables MODEL.vxdt" >&2; exit 2; }
  TABLES="--tables $2"
fi
case "$SET" in
  shell-dev|shell-held|shell-held2|shell-glasses) ;;
  *) echo "run-shell-clips.sh: the set is shell-dev, shell-held, shell-held2 or shell-glasses" >&2; exit 2 ;;
esac
HERE=$(cd "$(dirname "$0")" && pwd)
C=${CLIPS:-$W/clips}
jobs=${JOBS:-3}
mkdir -p "$W"
[ -n "$CLIPS" ] || /usr/bin/python3 "$HERE/headclip.py" set "$SET" "$D" "$C" --jobs "$jobs" --landmarks "$LANDMARKS" > /dev/null
track() {  # clip window
  local n=${1%.y4m} out
  out=$W/$2/$(basename "$n").txt
  # shellcheck disable=SC2086
  [ -s "$out" ] || "$EVAL" --window "$2" --truth "$n.csv" --visible "$n.eyes" $TABLES "$1" > "$out"
}
export -f track
export W EVAL TABLES
for window in arm whole; do
  mkdir -p "$W/$window"
  ls "$C"/*.y4m | xargs -P "$jobs" -I{} bash -c "track {} $window"
  echo "== $SET, window $window"
  python3 "$HERE/../track-eval/goal_summary.py" "$W/$window" "$C"
done

#!/bin/bash
# The tracker's goal figures on rendered clips of whole people: leave and
# return (out of the picture, sliding out sideways, covered; away 1-4 s),
# slow repeated yaw and pitch sweeps (three cycles of +-30 degrees over 450
# frames, eye distance 18-30 px at the tracking size), mixed motion at
# 320 x 240, fast turns, and face-free clips (photographs behind, faces on
# posters too large for the face search, crowds of faces too small for it).
# Every clip runs with the example host's arm's-length window and with the
# whole frame; goal_summary.py prints the figures.
#
#   run-goal-clips.sh BUILD_DIR WORK_DIR DATA_DIR [dev|held] [TRACK_EVAL]
#
# DATA_DIR is the shared data folder (faces/london/neutral_front and
# nonfaces/). "held" (the default) renders the 20 people every table and
# every tuning left out (London 005, 010, ... 144: every fifth in name order)
# over the face-free pictures the detector holds out (every fifth path in
# sorted order); "dev" renders London 001-004, 006-009 and painted faces
# over the other pictures: thresholds are chosen on dev and reported on
# held. TRACK_EVAL runs another track-eval binary on the same clips (e.g.
# one built from an earlier commit); clips are rendered with BUILD_DIR's and
# kept in WORK_DIR/clips, so a second run only re-tracks. Clip generation is
# deterministic (same options, same bytes). The demo's camera clip and, where
# its packages are installed, the real recording (teacher/run-real.sh) follow.
set -e
B=$1/tools/track-eval/track-eval
W=$2
D=$3
SET=${4:-held}
EVAL=${5:-$B}
L=$D/faces/london/neutral_front
HERE=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-3}
mkdir -p "$W/clips"

HELD_PEOPLE="005 010 016 021 027 033 039 045 066 081 090 097 103 112 118 123 128 134 139 144"
HELD_PICTURES=$(cd "$D/nonfaces" && ls ./*/*.jpg | sort | awk 'NR % 5 == 0')
DEV_PEOPLE="001 002 003 004 006 007 008 009 p1 p2 p3 p4"
DEV_PICTURES=$(cd "$D/nonfaces" && ls ./*/*.jpg | sort | awk 'NR % 5 != 0' | awk 'NR % 4 == 1')
LIST=list
case "$SET" in
  held) PEOPLE=$HELD_PEOPLE; PICTURES=$HELD_PICTURES ;;
  dev) PEOPLE=$DEV_PEOPLE; PICTURES=$DEV_PICTURES ;;
  recall) PEOPLE=$HELD_PEOPLE; PICTURES=$HELD_PICTURES; LIST=list_recall ;;
  recall-dev) PEOPLE=$DEV_PEOPLE; PICTURES=$DEV_PICTURES; LIST=list_recall ;;
  *) echo "run-goal-clips.sh: the set is dev, held, recall or recall-dev" >&2; exit 2 ;;
esac
read -r -a PICS <<< "$(echo "$PICTURES" | tr '\n' ' ')"
face() {  # person -> the render's face option
  case "$1" in p*) echo "--procedural ${1#p}" ;; *) echo "--face $L/$1_03.jpg" ;; esac
}
# Clip eye distance for an eye distance at the tracking size through the
# arm's-length window: 176 x 144 cameras are tracked through a 132 x 108
# window (x 4/3), 320 x 240 ones through 240 x 196 (x 176/240).
clip_eyes() {  # width tracking-eyes
  awk -v w="$1" -v e="$2" 'BEGIN { printf "%.1f", (w == 176) ? e * 0.75 : e * 240 / 176 }'
}

# One line per clip: name, then the render's options.
list() {
  local i=0 n=0 leave motions
  # Away 1-4 s at 25 fps; lengths off the search's ten-frame rhythm.
  leave=("--away 97,26,out --away 251,77,right"
         "--away 103,49,left --away 262,101,out"
         "--away 101,38,cover --away 223,61,cover"
         "--away 99,99,right --away 287,52,left")
  motions=("yaw 176 18" "pitch 320 24" "mixed 320 26" "turns 320 30" "yaw 320 30" "pitch 176 22" "turns 176 24"
           "mixed 320 34" "yaw 176 24" "pitch 320 30")
  for p in $PEOPLE; do
    local pic=${PICS[$((i % ${#PICS[@]}))]}
    local bg=""
    [ $((i % 2)) = 1 ] && bg="--background $D/nonfaces/$pic"
    local e
    e=$(clip_eyes 320 $((22 + (i % 4) * 3)))
    echo "l$(printf %02d $i)-$p-leave $(face "$p") --motion mixed --amplitude 0.5 --frames 420 --size 320x240 \
--eye-distance $e ${leave[$((i % 4))]} --seed $((i + 1)) $bg"
    for k in 0 1; do
      # shellcheck disable=SC2086
      set -- ${motions[$(((2 * i + k) % ${#motions[@]}))]}
      local frames=300 cycles=2
      case "$1" in yaw|pitch) frames=450; cycles=3 ;; esac
      e=$(clip_eyes "$2" "$3")
      echo "m$(printf %02d $n)-$p-$1-$2-$3 $(face "$p") --motion $1 --cycles $cycles --frames $frames \
--size $([ "$2" = 176 ] && echo 176x144 || echo 320x240) --eye-distance $e --seed $((100 + n))"
      n=$((n + 1))
    done
    i=$((i + 1))
  done
  # Face-free: photographs, posters too large for the search (eye distance
  # 147 px at the tracking size through the window, 110 in the whole frame,
  # where the search stops at 69; partly outside the picture) with a small
  # one beside (6 px), and crowds of faces too small for it (eye distance
  # 5-14 px at the tracking size).
  local people=() j=0
  for p in $PEOPLE; do [ "${p#p}" = "$p" ] && people+=("$p"); done
  for pic in "${PICS[@]:0:12}"; do
    local p=${people[$((j % ${#people[@]}))]} q=${people[$(((j + 5) % ${#people[@]}))]}
    local extra=""
    case $((j % 4)) in
      1) extra="--poster $L/${p}_03.jpg,200,$((100 + 120 * (j % 2))),100 --poster $L/${q}_03.jpg,8,30,40" ;;
      2) extra="--crowd 14,11 --crowd-face $L/${p}_03.jpg --crowd-face $L/${q}_03.jpg" ;;
      3) extra="--crowd 8,16 --crowd-face $L/${p}_03.jpg --crowd-face $L/${q}_03.jpg" ;;
    esac
    echo "f$(printf %02d $j)-free --blank --frames 300 --size 320x240 --background $D/nonfaces/$pic $extra --seed $((200 + j))"
    j=$((j + 1))
  done
  echo "f$(printf %02d $j)-free --blank --frames 300 --size 176x144 --seed $((200 + j))"
}

# Clips where the face search finds the face poorly while it stays in
# view: roll sweeps to +-20 degrees, pitch sweeps to +-20, slow yaw sweeps
# to +-30, small frontal faces (eye distance 18-20 px at the tracking size)
# drifting across the picture and zooming (0.8-1.25: 14-25 px), two cycles
# over 300 frames, 176 x 144 and 320 x 240, every other one over a
# photograph.
list_recall() {
  local i=0 n=0
  local motions=("roll 176 20 1.333" "pitch 176 20 0.667" "translate 176 18 1" "scale 176 20 1" "yaw 176 20 1"
                 "roll 320 24 1.333" "pitch 320 22 0.667" "translate 320 20 1" "scale 320 18 1" "yaw 320 24 1")
  for p in $PEOPLE; do
    for k in 0 1; do
      # shellcheck disable=SC2086
      set -- ${motions[$(((2 * i + k) % ${#motions[@]}))]}
      local pic=${PICS[$((n % ${#PICS[@]}))]} bg=""
      [ $((n % 2)) = 1 ] && bg="--background $D/nonfaces/$pic"
      echo "r$(printf %02d $n)-$p-$1-$2-$3 $(face "$p") --motion $1 --amplitude $4 --frames 300 \
--size $([ "$2" = 176 ] && echo 176x144 || echo 320x240) --eye-distance $(clip_eyes "$2" "$3") --seed $((300 + n)) $bg"
      n=$((n + 1))
    done
    i=$((i + 1))
  done
}

render() {  # name options...
  local n=$W/clips/$1
  shift
  [ -s "$n.y4m" ] || "$B" render --out "$n.y4m" --truth "$n.csv" --eyes "$n.eyes" "$@" > /dev/null
}
track() {  # clip window
  local n=${1%.y4m} out
  out=$W/$2/$(basename "$n").txt
  [ -s "$out" ] || "$EVAL" --window "$2" --truth "$n.csv" --visible "$n.eyes" $RECALL "$1" > "$out"
}
# How often the search finds the face, where the binary can tell.
RECALL=""
"$EVAL" 2>&1 | grep -q -- --recall && RECALL=--recall
export -f render track
export B W EVAL RECALL
# xargs -L would join a line ending in a blank to the next.
$LIST | sed 's/ *$//' > "$W/clips.txt"
# shellcheck disable=SC2016
xargs -P "$jobs" -L 1 bash -c 'render "$@"' _ < "$W/clips.txt"
for window in arm whole; do
  mkdir -p "$W/$window"
  ls "$W"/clips/*.y4m | xargs -P "$jobs" -I{} bash -c "track {} $window"
  echo "== window $window"
  python3 "$HERE/goal_summary.py" "$W/$window" "$W/clips"
done
# The demo's camera clip as scripts/demo.sh CAMERA=sample renders it, through
# the demo's window.
"$B" render --out "$W/demo.y4m" --truth "$W/demo.csv" --eyes "$W/demo.eyes" --procedural 2 --motion yaw \
  --frames 150 --size 176x144 --eye-distance 44 > /dev/null
echo "== the demo's camera clip"
"$EVAL" --window arm --truth "$W/demo.csv" --visible "$W/demo.eyes" "$W/demo.y4m" | grep '^#'
# The real recording, where its packages are installed and BUILD_DIR has the
# teacher (teacher/run-real.sh).
if [ -x "$1/tools/track-eval/track-eval-landmarks" ] &&
   [ -f /usr/share/forensics-samples/original-files/movie2/movie-hello.mp4 ]; then
  echo "== the real recording"
  sh "$HERE/teacher/run-real.sh" "$1" "$W/real" | grep -E '^==|^# (frames 249,|error)'
fi

#!/bin/bash
# Dumps the face/no-face patches of every clip of a clip folder (CLIP.y4m
# with CLIP.csv truth and CLIP.eyes), with both windows, and labels them.
# usage: run-dumps.sh TRACK_EVAL CLIP_DIR OUT_DIR
set -e
EVAL=$1
C=$2
O=$3
HERE=$(cd "$(dirname "$0")" && pwd)
jobs=${JOBS:-3}
mkdir -p "$O"
dump() {  # clip window
  local n=${1%.y4m} p
  p=$O/$(basename "$n")-$2
  [ -s "$p.lab" ] && return
  "$EVAL" --window "$2" --truth "$n.csv" --visible "$n.eyes" --patches "$p" "$1" > "$p.txt"
  /usr/bin/python3 "$HERE/presence_label.py" "$p" "$n.csv"
}
export -f dump
export O EVAL HERE
for window in arm whole; do
  ls "$C"/*.y4m | xargs -P "$jobs" -I{} bash -c "dump {} $window"
done

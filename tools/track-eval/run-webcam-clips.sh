#!/bin/sh
# Head clips of held-out London people as webcams show them, through the
# whole camera path with the built-in detector (or MODEL.vxdt): 16 clips of
# 200 frames at 640x480 and 320x240, face sides 30 to 110 px in the
# tracking picture the example host's arm's-length window gives, the
# tracking figures' motions, the face away (out of the picture) for frames
# 100-124. Prints one line per clip and the totals (clip_summary.py).
#   run-webcam-clips.sh BUILD_DIR WORK_DIR LONDON_DIR [WINDOW [MODEL.vxdt]]
# WINDOW is track-eval's --window (default arm); clips already rendered in
# WORK_DIR are reused.
set -e
B=$1/tools/track-eval/track-eval
W=$2
L=$3
window=${4:-arm}
tables=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$W/clips" "$W/$window"
i=0
for clip in "005 640 30 yaw" "010 640 36 pitch" "016 320 42 roll" "021 640 48 mixed" "027 320 55 translate" \
            "033 640 62 scale" "039 320 70 mixed" "045 640 80 yaw" "066 320 90 pitch" "081 640 100 mixed" \
            "090 320 110 yaw" "097 640 33 mixed" "103 320 39 yaw" "112 640 45 translate" "118 320 30 mixed" \
            "123 640 58 roll"; do
  # shellcheck disable=SC2086
  set -- $clip
  w=$2
  h=$((w * 3 / 4))
  # The window's scale: 176 / (3/4 of the width).
  eye=$(awk -v side="$3" -v w="$w" 'BEGIN { printf "%.1f", 0.6 * side * 0.75 * w / 176 }')
  name=c$(printf %02d $i)-$1-$w-$3-$4
  if [ ! -s "$W/clips/$name.y4m" ]; then
    nice "$B" render --out "$W/clips/$name.y4m" --truth "$W/clips/$name.csv" --eyes "$W/clips/$name.eyes" \
      --face "$L/$1_03.jpg" --motion "$4" --frames 200 --size "${w}x$h" --eye-distance "$eye" \
      --gaps 100,25,out --seed $((i + 1)) >/dev/null
  fi
  nice "$B" ${tables:+--tables "$tables"} --window "$window" --visible "$W/clips/$name.eyes" "$W/clips/$name.y4m" \
    >"$W/$window/$name.txt"
  i=$((i + 1))
done
/usr/bin/python3 "$here/clip_summary.py" "$W/$window" "$W/clips"

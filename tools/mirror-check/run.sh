#!/usr/bin/env bash
# Which way the avatar moves with a face: clips of a photographed face
# nodding, turning, leaning, moving sideways (track-eval render) and shifted
# only up and down, each through ko_host with the sample speech, measured by
# mirror_check.py. Takes about 25 seconds.
#
#   tools/mirror-check/run.sh BUILD FACE.jpg OUT_DIR [AVATAR]
#
# FACE.jpg: a London face with its .tem beside it, e.g.
# DATA/faces/london/neutral_front/005_03.jpg; AVATAR defaults to
# assets/sample.avatar.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
fi
build=$1 face=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
avatar=${4:-$here/../../assets/sample.avatar}
speech=$here/../../assets/speech/hello.wav
mkdir -p "$out"
check=(python3 -B "$here/mirror_check.py")
# One cycle in 140 frames (5.6 s at 25 frames a second): the whole motion
# lies within the 5.9 s of speech.
render() {
  "$build/tools/track-eval/track-eval" render --motion "$1" --size 320x240 --eye-distance 60 --cycles 1 \
    --frames 140 --face "$face" --out "$out/$1.y4m" --truth "$out/$1.csv" --eyes "$out/$1.eyes"
}
host() {
  "$build/examples/ko_host" --avatar "$avatar" --wav "$speech" --size 352x288 --quality 3 \
    --camera "$out/$1.y4m" --camera-half --video "$out/$1-avatar.y4m" --audio "" --log-level 3 2>/dev/null
}
for motion in pitch yaw roll translate; do
  render $motion
done
"${check[@]}" updown "$out/yaw.y4m" "$out/yaw.csv" 0 "$out/updown.y4m" "$out/updown.csv"
for clip in pitch yaw roll translate updown; do
  host $clip
done
"${check[@]}" measure --motion pitch "$out/pitch-avatar.y4m" "$out/pitch.csv"
"${check[@]}" measure --motion yaw "$out/yaw-avatar.y4m" "$out/yaw.csv"
"${check[@]}" measure --motion roll "$out/roll-avatar.y4m" "$out/roll.csv"
"${check[@]}" measure --motion x "$out/translate-avatar.y4m" "$out/translate.csv"
"${check[@]}" measure --motion y "$out/translate-avatar.y4m" "$out/translate.csv"
"${check[@]}" measure --motion y "$out/updown-avatar.y4m" "$out/updown.csv"

#!/bin/sh
# The README's lag figures: the example host animates the sample avatar with
# two clips at each frame rate, without any audio delay, and vox_lag_measure
# reads its Y4M and WAV output.
#   - the bundled clip assets/speech/hello.wav with 1.5 s of quiet after it;
#   - three recorded prompts (vm-intro, tt-weasels, conf-onlyperson of
#     asterisk-core-sounds-en-wav) with 1 s of quiet after each.
#   tools/lag-measure/lag-table.sh [BUILD_DIR [FPS...]]   (default: build, 25 60)
# Needs sox. Writes its clips to a temporary folder.
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
rates=${*:-25 60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

prompts=$("$build/tools/vad-eval/vox_vad_eval" --prompts-dir)
sox "$root/assets/speech/hello.wav" "$work/hello.wav" pad 0 1.5
for p in vm-intro tt-weasels conf-onlyperson; do
  sox "$prompts/$p.wav" "$work/$p.wav" pad 0 1
done
sox "$work/vm-intro.wav" "$work/tt-weasels.wav" "$work/conf-onlyperson.wav" "$work/prompts.wav"

for fps in $rates; do
  for clip in hello prompts; do
    "$build/examples/ko_host" --avatar "$root/assets/sample.avatar" --wav "$work/$clip.wav" --size 352x288 \
      --fps "$fps" --video "$work/out.y4m" --audio "$work/out.wav" >/dev/null 2>&1
    echo "== $clip at $fps fps"
    "$build/tools/lag-measure/vox_lag_measure" "$work/out.y4m" "$work/out.wav" | grep -E "lag|correlation"
  done
done

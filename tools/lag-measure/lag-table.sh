#!/bin/sh
# Measures the mouth's lag behind the sound and writes the measurements that
# the README's lag tables and scripts/demo.sh's audio delay are made from
# (tools/lag-measure/lag-figures.tsv; lag_table.py turns them into tables and
# delays). The example host animates the sample avatar at 352x288 with two
# clips in each lip-sync mode at each frame rate, without any audio delay,
# and vox_lag_measure reads its Y4M and WAV output:
#   - the bundled clip assets/speech/hello.wav with 1.5 s of quiet after it;
#   - three recorded prompts (vm-intro, tt-weasels, conf-onlyperson of
#     asterisk-core-sounds-en-wav) with 1 s of quiet after each.
#   tools/lag-measure/lag-table.sh [--check] [BUILD_DIR [FPS...]]   (default: build, 15 25 30 50 60)
# Then: python3 tools/lag-measure/lag_table.py readme   (rewrites the tables)
# With --check nothing is written: the measurements are compared with the
# committed ones (lag_table.py check), and the exit status is 1 when one is
# off by more than 10 ms (the CTest test lag_figures_measured does this at
# 25 fps).
# Needs sox. Writes its clips to a temporary folder; OUT names the data file.
set -e
check=
if [ "${1:-}" = --check ]; then check=1; shift; fi
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
[ $# -gt 0 ] && shift
rates=${*:-15 25 30 50 60}
out=${OUT:-$root/tools/lag-measure/lag-figures.tsv}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "$check" ] || out=$work/measured.tsv

prompts=$("$build/tools/vad-eval/vox_vad_eval" --prompts-dir)
sox "$root/assets/speech/hello.wav" "$work/hello.wav" pad 0 1.5
for p in vm-intro tt-weasels conf-onlyperson; do
  sox "$prompts/$p.wav" "$work/$p.wav" pad 0 1
done
sox "$work/vm-intro.wav" "$work/tt-weasels.wav" "$work/conf-onlyperson.wav" "$work/prompts.wav"

{
  echo "# The mouth's lag behind the sound: the example host's output (sample avatar, 352x288, no"
  echo "# audio delay) measured by vox_lag_measure. Written by tools/lag-measure/lag-table.sh;"
  echo "# read by tools/lag-measure/lag_table.py (the README tables, scripts/demo.sh's delay)."
  echo "# onsets_ms, offsets_ms: one value per stretch of sound; xcorr: best cross-correlation."
  printf "mode\tfps\tclip\tonsets_ms\toffsets_ms\txcorr_ms\txcorr_r\n"
  for mode in speech phoneme; do
    flag=; [ "$mode" = phoneme ] && flag=--phonemes
    for fps in $rates; do
      for clip in hello prompts; do
        "$build/examples/ko_host" --avatar "$root/assets/sample.avatar" --wav "$work/$clip.wav" --size 352x288 \
          --fps "$fps" $flag --video "$work/out.y4m" --audio "$work/out.wav" >/dev/null 2>&1
        "$build/tools/lag-measure/vox_lag_measure" "$work/out.y4m" "$work/out.wav" > "$work/m.txt"
        awk -v mode="$mode" -v fps="$fps" -v clip="$clip" '
          $1 ~ /^[0-9]+$/ && NF == 4 {
            if ($3 != "-") on = on (on == "" ? "" : ",") $3
            if ($4 != "-") off = off (off == "" ? "" : ",") $4
          }
          /^cross-correlation:/ { x = $4; r = $8; sub(/\)$/, "", r) }
          END { printf "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", mode, fps, clip, on == "" ? "-" : on,
                       off == "" ? "-" : off, x, r }' "$work/m.txt"
      done
    done
  done
} > "$work/figures.tsv"
mv "$work/figures.tsv" "$out"
cat "$out"
if [ -n "$check" ]; then
  python3 -B "$root/tools/lag-measure/lag_table.py" check "$out" || exit 1
fi

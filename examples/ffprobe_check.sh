#!/usr/bin/env bash
# Checks that a real reader accepts the example host's YUV4MPEG2 output:
# ffprobe must report the frame count and size written. Skips (77) without
# ffprobe.
#   ffprobe_check.sh Y4M_SAMPLE_TOOL WORK_DIR
set -euo pipefail
tool=$1
dir=$2
if ! command -v ffprobe >/dev/null 2>&1; then
  echo "SKIP: ffprobe is not installed"
  exit 77
fi
mkdir -p "$dir"
status=0
# An even and an odd size; odd sides round the chroma planes up.
for case_args in "176 144 7 25" "175 97 5 12.5"; do
  set -- $case_args
  out="$dir/probe_${1}x${2}.y4m"
  "$tool" "$out" "$1" "$2" "$3" "$4"
  got=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$out")
  want="$1,$2,$3"
  if [ "$got" != "$want" ]; then
    echo "FAIL: $out: ffprobe says '$got', expected '$want'"
    status=1
  else
    echo "ok: $out: $got"
  fi
done
exit $status

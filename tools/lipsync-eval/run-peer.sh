#!/usr/bin/env bash
# Runs the peer (peer_allphone.py) over every condition and material of
# EVALDIR into EVALDIR/peer/CONDITION/MATERIAL, JOBS (default 3) at once,
# niced; resumable (outputs that exist are kept). MATERIALS (default all)
# names the materials to run, separated by spaces.
#   tools/lipsync-eval/run-peer.sh EVALDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
eval=$1
for d in "$eval"/{clean,white10,babble10,snr20,snr10}/*/; do
  [ -d "$d" ] || continue
  m=$(basename "$d") c=$(basename "$(dirname "$d")")
  [ -z "${MATERIALS:-}" ] || [[ " $MATERIALS " == *" $m "* ]] || continue
  echo "$eval/peer/$c/$m $d"
done | xargs -P "${JOBS:-3}" -L 1 sh -c 'nice -n 10 python3 "$0" "$1" "$2"*.wav' "$here/peer_allphone.py"

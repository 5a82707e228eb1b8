#!/bin/bash
# Makes the face/no-face table of tracked patches from the development
# clips alone (README.md): renders the project's dev and recall-dev clips,
# dumps the tracked and random patches of those and of the shell-dev clips
# with both windows, labels them from the clips' truth and trains.
# usage: tools/presence/train.sh BUILD WORK DATA [SHELL_DEV_CLIPS]
# (SHELL_DEV_CLIPS: the shell-dev clips if already made, else headclip
# makes them under WORK.)
set -e
B=$1
W=$2
D=$3
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
mkdir -p "$W"
SHELL=${4:-$W/clips/shell-dev}
if [ -z "$4" ]; then
  /usr/bin/python3 "$ROOT/tools/headclip/headclip.py" set shell-dev "$D" "$SHELL" --jobs "${JOBS:-3}" \
    --landmarks "$B/tools/track-eval/track-eval-landmarks" > /dev/null
fi
for s in dev recall-dev; do
  # /bin/true as the evaluator: the clips only.
  "$ROOT/tools/track-eval/run-goal-clips.sh" "$B" "$W/clips/$s" "$D" $s /bin/true > /dev/null 2>&1 || true
done
"$HERE/run-dumps.sh" "$B/tools/track-eval/track-eval" "$SHELL" "$W/dumps/shell-dev"
"$HERE/run-dumps.sh" "$B/tools/track-eval/track-eval" "$W/clips/dev/clips" "$W/dumps/dev"
"$HERE/run-dumps.sh" "$B/tools/track-eval/track-eval" "$W/clips/recall-dev/clips" "$W/dumps/recall-dev"
ls "$W"/dumps/*/*.lab | sed 's/\.lab$//' > "$W/dumps/list.txt"
"$B/tools/presence/presence-train" "$W/dumps/list.txt" "$ROOT/src/facetrack/tables/presence_weights.cpp"

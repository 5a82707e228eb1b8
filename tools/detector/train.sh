#!/usr/bin/env bash
# Trains the detector's tables from scratch and writes the generated source.
# Not run by CI. Needs python3-opencv and opencv-data (scripts/setup.sh,
# VOX_DETECTOR_TOOL_PACKAGES) for the rough teacher eyes, and the tools
# build (vox_detector_train, vox_bunchgraph).
#   tools/detector/train.sh DATA_DIR WORK_DIR [BUILD_DIR]
# DATA_DIR holds faces/ and nonfaces/; WORK_DIR keeps labels, checkpoints
# (a rerun resumes) and detector.vxdt. Both trainers are single processes;
# the cascade's stump search uses three threads.
set -euo pipefail
data=$1
work=$2
build=${3:-build}
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$work"
# Rough eyes from OpenCV's face box, then the pupils by the project's own
# feature location (jets trained on London training people only).
label() {  # FOLDER (under DATA/faces) NAME
  [ -s "$work/$2_rough.csv" ] || /usr/bin/python3 "$here/label_congress.py" "$data" "$work/$2_rough.csv" "$1"
  [ -s "$work/$2_eyes.csv" ] ||
    "$build/tools/bunchgraph/vox_bunchgraph" label-eyes "$data/faces/$1" "$work/$2_rough.csv" "$work/$2_eyes.csv"
}
label congress congress
label london/smiling_front smiling
train="$build/tools/detector/vox_detector_train"
# NETS_OPTIONS: the networks' recipe (vox_detector_train's nets options:
# where the training faces and the near misses sit, webcam shots, head-model
# renders, seed); the tables built in use the one below.
nets_options=${NETS_OPTIONS---pos-shift 0.025 --pos-grow 0.095 --near-shift 0.075 0.25 --near-scale 1.2 --near-copies 24 --camera-shots 8 --free-shots 3000}
# MINING_NETS_OPTIONS: when not empty, the cascade step works with networks
# of this recipe, trained in WORK/mining (their false hits are its
# negatives, their hits on training faces its positives), and the tables
# combine that cascade with the networks of NETS_OPTIONS; the tables built
# in use the one below (the same recipe with head-model renders).
# The worn-shot tables of the README (not built in) add --worn-shots 20 to
# NETS_OPTIONS, --worn-shots 6 to MINING_NETS_OPTIONS and CASCADE_OPTIONS,
# and CASCADE_SHIFT="5 0.0075".
mining_options=${MINING_NETS_OPTIONS---pos-shift 0.025 --pos-grow 0.095 --near-shift 0.075 0.25 --near-scale 1.2 --near-copies 24 --camera-shots 8 --free-shots 3000 --head-shots 30}
# CASCADE_OPTIONS: the cascade's webcam shots (README); the tables built in
# use the one below.
cascade_options=${CASCADE_OPTIONS---camera-shots 10 --free-shots 12000}
# CASCADE_ALSO_NETS=1: when the cascade is mined with the networks of
# MINING_NETS_OPTIONS, its webcam shots are searched with the first networks
# of NETS_OPTIONS as well (--also-nets), so their hits and false hits count
# too (the tables built in do not).
# SECOND_ROUND_OPTIONS: when not empty, the networks of NETS_OPTIONS train
# on after the cascade with these options added, for instance
#   --hard-shots 4 --confirmed-rounds 2 --confirmed-free 20000 --confirmed-faces 4 --confirmed-copies 3
# (hard webcam shots, and rounds on the whole detector's false hits with
# that cascade); the tables built in use none.
second_options=${SECOND_ROUND_OPTIONS-}
# NETS_MISPLACED="ROUNDS,OFF,TIGHT,FIRST" adds rounds on the search's own
# misplaced hits (README; the tables built in use none).
# shellcheck disable=SC2086
nice "$train" ${NETS_MISPLACED:+--misplaced $NETS_MISPLACED} nets "$data" "$work/congress_eyes.csv" "$work/model" \
  "$work/smiling_eyes.csv" $nets_options |
  tee "$work/nets.log"
# The first round's networks, kept for the cascade when later rounds train on.
[ -s "$work/model/nets_first.vxdt" ] || cp "$work/model/nets.vxdt" "$work/model/nets_first.vxdt"
cascade_work="$work/model"
also_nets=""
if [ -n "$mining_options" ]; then
  cascade_work="$work/mining"
  [ "${CASCADE_ALSO_NETS:-}" != 1 ] || also_nets="--also-nets $work/model/nets_first.vxdt"
  # shellcheck disable=SC2086
  nice "$train" nets "$data" "$work/congress_eyes.csv" "$cascade_work" "$work/smiling_eyes.csv" $mining_options |
    tee "$work/mining_nets.log"
fi
# shellcheck disable=SC2086
nice "$train" cascade "$data" "$work/congress_eyes.csv" "$cascade_work" "$work/smiling_eyes.csv" $cascade_options \
  $also_nets | tee "$work/cascade.log"
[ "$cascade_work" = "$work/model" ] || cp "$cascade_work/cascade.bin" "$work/model/cascade.bin"
if [ -n "$second_options" ]; then
  # shellcheck disable=SC2086
  nice "$train" nets "$data" "$work/congress_eyes.csv" "$work/model" "$work/smiling_eyes.csv" $nets_options \
    $second_options | tee "$work/second_nets.log"
fi
# CASCADE_SHIFT="STAGES DELTA" moves the last stages' thresholds along the
# recall / false positive curve (cascade_threshold.py, see README; the
# tables built in use none); the trained record stays in cascade_trained.bin.
if [ -n "${CASCADE_SHIFT:-}" ]; then
  [ -s "$work/model/cascade_trained.bin" ] || cp "$work/model/cascade.bin" "$work/model/cascade_trained.bin"
  # shellcheck disable=SC2086
  /usr/bin/python3 "$here/cascade_threshold.py" "$work/model/cascade_trained.bin" "$work/model/cascade.bin" $CASCADE_SHIFT
fi
"$train" combine "$work/model"
cd "$repo"
"$train" export "$work/model/detector.vxdt" src/facedetect/tables/trained_detector.cpp \
  "nets options (train.sh NETS_OPTIONS): ${nets_options:-none}; cascade options (CASCADE_OPTIONS): ${cascade_options:-none}; cascade mined with nets options (MINING_NETS_OPTIONS): ${mining_options:-the same}${also_nets:+, searched with the first networks as well}${second_options:+; second round (SECOND_ROUND_OPTIONS): $second_options}${CASCADE_SHIFT:+; last stages moved (CASCADE_SHIFT): $CASCADE_SHIFT}"

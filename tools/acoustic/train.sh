#!/usr/bin/env bash
# Trains the built-in acoustic model and writes it over
# src/speech/tables/acoustic_model_table.cpp (or OUT). DIR (default
# /tmp/vox-acoustic) is the folder of build_corpus.sh (synthetic voices, the
# asterisk prompts' alignments); REAL (default DIR/real) the folder of
# real_corpus.py (recorded speech of many speakers with phone strings).
# BUILD is the build folder holding vox_acoustic_train (default build);
# CHECKPOINT the trainer's checkpoint (default feat/train.checkpoint under
# DIR). Resumable: features, alignments and models that exist are kept, and
# the trainer resumes from its checkpoint.
#
# Two stages: a bootstrap model from the speech that has phone times
# (synthetic voices, the prompts' alignments) aligns the recordings that
# only have phone strings (vox_acoustic_train align, pauses between words
# optional); the model is then trained on everything, re-aligning every
# recording on every pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
dir=${1:-/tmp/vox-acoustic}
real=$(cd "${REAL:-$dir/real}" && pwd)
build=${BUILD:-$repo/build}
train="$build/tools/acoustic/vox_acoustic_train"
cd "$dir"
mkdir -p feat
python3 "$here/text_phones.py" texts/train.txt texts/train.phones

# One stream per training voice; the asterisk prompts whose sorted position
# is not 1 modulo 5 (the others are held out for evaluation).
for v in kal16 rms slt kal slt_hts; do
  ls tts/$v/train/*.lab | sort | sed 's/\.lab$//' | awk '{print $1".wav "$1".lab"}' > feat/$v.list
done
ls asterisk/*.lab | sort | awk 'NR%5!=1' | while read -r l; do
  n=$(basename "$l" .lab)
  echo "/usr/share/asterisk/sounds/en_US_f_Allison/${n//__//}.wav $l"
done > feat/asterisk.list

jobs=()
run() { # at most JOBS (default 3) feature jobs at once
  "$@" & jobs+=($!)
  if [ ${#jobs[@]} -ge "${JOBS:-3}" ]; then wait "${jobs[0]}"; jobs=("${jobs[@]:1}"); fi
}
features() { # NAME [noise options]: features of feat/NAME.list (stem of the list) into feat/OUT.feat
  local list=$1 out=$2
  shift 2
  [ -s "feat/$out.feat" ] || run "$train" features "$@" "feat/$list.list" "feat/$out.feat"
}

# Stage 1: the bootstrap model, clean speech with phone times only.
for v in kal16 rms slt kal slt_hts asterisk; do features $v $v; done
wait
jobs=()
[ -s feat/bootstrap.model ] || "$train" train --iterations 4 --realign asterisk --text-phones texts/train.phones \
  --checkpoint feat/bootstrap.checkpoint --model-file feat/bootstrap.model \
  feat/bootstrap.cpp feat/kal16.feat feat/rms.feat feat/slt.feat feat/kal.feat feat/slt_hts.feat 5*feat/asterisk.feat

# The recordings' first phone times, by the bootstrap model.
for s in speechocean fsdd; do
  ls "$real/$s"/train/*.phn | sort | sed 's/\.phn$//' > feat/$s.names
  awk -v d="$dir/feat/align-$s" '{n=$1; sub(".*/", "", n); print $1".wav "$1".phn "d"/"n".lab"}' feat/$s.names \
    > feat/$s.align
  if [ ! -d feat/align-$s ]; then
    mkdir -p feat/align-$s.tmp
    sed "s|$dir/feat/align-$s/|$dir/feat/align-$s.tmp/|" feat/$s.align > feat/$s.align.tmp
    "$train" align --model feat/bootstrap.model feat/$s.align.tmp
    mv feat/align-$s.tmp feat/align-$s
  fi
  awk '{print $1" "$3}' feat/$s.align > feat/$s.list
done
# speechocean in four quarters, each with its own noise.
for k in 0 1 2 3; do awk -v k=$k 'NR%4==k' feat/speechocean.list > feat/speechocean_q$k.list; done

# Stage 2: clean features of everything, plus noisy copies (white or pink
# noise at 30, 20 and 10 dB against the speech level) so that the deltas and
# the silence model see noise. Recorded speech outweighs the synthetic
# voices: speechocean (5.4 h, 242 speakers) once clean and once in noise
# (a quarter in each of four noises), the prompts (14 min, the only native
# sentences on a telephone line) 8 times clean and 4 times in each of two
# noises, the digits (26 min) twice clean and once in noise.
feats=()
for s in kal16 rms slt kal slt_hts; do feats+=("feat/$s.feat"); done
feats+=("8*feat/asterisk.feat")
features speechocean speechocean; feats+=("feat/speechocean.feat")
features fsdd fsdd; feats+=("2*feat/fsdd.feat")
for entry in speechocean_q0:white:20 speechocean_q1:pink:20 speechocean_q2:white:10 speechocean_q3:pink:10 \
             asterisk:pink:20 asterisk:white:10 fsdd:white:10 kal16:white:20 rms:pink:30 slt:pink:20 kal:white:30 \
             slt_hts:white:20 rms:white:10 kal:pink:10; do
  IFS=: read -r s noise snr <<< "$entry"
  features "$s" "$s-$noise$snr" --noise "$noise" --snr "$snr" --seed 7
  weight=
  case $s in asterisk) weight=4* ;; esac
  feats+=("$weight"feat/"$s-$noise$snr".feat)
done
wait

"$train" train --iterations 6 --realign asterisk --realign speechocean --realign fsdd \
  --text-phones texts/train.phones \
  --checkpoint "${CHECKPOINT:-feat/train.checkpoint}" --model-file feat/acoustic_model.model \
  --command "tools/acoustic/build_corpus.sh DIR && python3 tools/acoustic/real_corpus.py speechocean|fsdd CLONE DIR/real && tools/acoustic/train.sh DIR" \
  --note "Data: recorded speech: speechocean762 (242 speakers, Apache-2.0), the Free Spoken Digit" \
  --note "  Dataset (4 speakers, CC-BY-SA-4.0), asterisk-core-sounds-en prompts (CC-BY-SA-3.0), aligned" \
  --note "  and re-aligned by the trainer; synthetic speech of flite kal16, rms, slt and festival kal," \
  --note "  slt (HTS) saying King James Version sentences; noisy copies as listed in train.sh;" \
  --note "  bigram also from the sentences through festlex-cmu (README.md)." \
  --note "Held out: 8 speechocean speakers, 2 digit speakers, voices flite awb and festival ked, the" \
  --note "  eval sentences, every fifth prompt." \
  "${OUT:-$repo/src/speech/tables/acoustic_model_table.cpp}" "${feats[@]}"

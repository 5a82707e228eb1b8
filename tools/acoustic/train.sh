#!/usr/bin/env bash
# Trains the built-in acoustic model from the corpus that build_corpus.sh
# made in DIR (default /tmp/vox-acoustic) and writes it over
# src/speech/tables/acoustic_model_table.cpp (or OUT). BUILD is the build
# folder holding vox_acoustic_train (default build); CHECKPOINT the
# trainer's checkpoint (default feat/train.checkpoint under DIR). Resumable: features that exist
# are kept, and the trainer resumes from its checkpoint.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
dir=${1:-/tmp/vox-acoustic}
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

# Clean features, plus noisy copies (white or pink noise at 30, 20 and
# 10 dB against the speech level) so that the deltas and the silence model
# see some noise. The asterisk prompts, the only real speech, weigh 15 times
# their length (about four hours against the 3.3 hours of synthetic speech).
jobs=()
run() { # at most JOBS (default 3) feature jobs at once
  "$@" & jobs+=($!)
  if [ ${#jobs[@]} -ge "${JOBS:-3}" ]; then wait "${jobs[0]}"; jobs=("${jobs[@]:1}"); fi
}
feats=()
for v in kal16 rms slt kal slt_hts asterisk; do
  [ -s feat/$v.feat ] || run "$train" features feat/$v.list feat/$v.feat
  weight=; [ $v = asterisk ] && weight=15*
  feats+=("${weight}feat/$v.feat")
done
for entry in kal16:white:20 rms:pink:30 slt:pink:20 kal:white:30 slt_hts:white:20 asterisk:pink:20 \
            rms:white:10 kal:pink:10 asterisk:white:10; do
  IFS=: read -r v noise snr <<< "$entry"
  out=feat/$v-$noise$snr.feat
  [ -s "$out" ] || run "$train" features --noise "$noise" --snr "$snr" --seed 7 feat/$v.list "$out"
  weight=
  [ $entry = asterisk:pink:20 ] && weight=15*
  [ $entry = asterisk:white:10 ] && weight=5*
  feats+=("$weight$out")
done
wait

"$train" train --iterations 6 --realign asterisk --text-phones texts/train.phones \
  --checkpoint "${CHECKPOINT:-feat/train.checkpoint}" --model-file feat/acoustic_model.model \
  --command "tools/acoustic/build_corpus.sh DIR && tools/acoustic/train.sh DIR" \
  --note "Data: synthetic speech of flite kal16, rms, slt and festival kal, slt (HTS) saying" \
  --note "  King James Version sentences (make_texts.py); asterisk-core-sounds-en prompts with" \
  --note "  pocketsphinx phone alignments re-aligned by the trainer; noisy copies as listed in" \
  --note "  tools/acoustic/train.sh; bigram also from the sentences through festlex-cmu." \
  --note "Held out: voices flite awb and festival ked, the eval sentences, every fifth prompt." \
  "${OUT:-$repo/src/speech/tables/acoustic_model_table.cpp}" "${feats[@]}"

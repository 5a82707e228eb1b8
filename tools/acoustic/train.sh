#!/usr/bin/env bash
# Trains the built-in acoustic model from the corpus that build_corpus.sh
# made in DIR (default /tmp/vox-acoustic) and writes it over
# src/speech/tables/acoustic_model_table.cpp. BUILD is the build folder
# holding vox_acoustic_train (default build). Resumable: features that exist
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

# Clean features, plus every voice again with white or pink noise at 20 dB
# and 30 dB so that the deltas and the silence model see some noise.
jobs=()
run() { # at most three feature jobs at once
  "$@" & jobs+=($!)
  if [ ${#jobs[@]} -ge 3 ]; then wait "${jobs[0]}"; jobs=("${jobs[@]:1}"); fi
}
feats=()
for v in kal16 rms slt kal slt_hts asterisk; do
  [ -s feat/$v.feat ] || run "$train" features feat/$v.list feat/$v.feat
  feats+=(feat/$v.feat)
done
for spec in kal16:white:20 rms:pink:30 slt:pink:20 kal:white:30 slt_hts:white:20 asterisk:pink:20; do
  IFS=: read -r v noise snr <<< "$spec"
  out=feat/$v-$noise$snr.feat
  [ -s "$out" ] || run "$train" features --noise "$noise" --snr "$snr" --seed 7 feat/$v.list "$out"
  feats+=("$out")
done
wait

"$train" train --iterations 8 --realign asterisk --text-phones texts/train.phones \
  --checkpoint feat/train.checkpoint \
  --note "Data: synthetic speech of flite kal16, rms, slt and festival kal, slt (HTS) saying" \
  --note "  King James Version sentences (make_texts.py); asterisk-core-sounds-en prompts with" \
  --note "  pocketsphinx phone alignments re-aligned by the trainer; noisy copies as listed in" \
  --note "  tools/acoustic/train.sh; bigram also from the sentences through festlex-cmu." \
  --note "Held out: voices flite awb and festival ked, the eval sentences, every fifth prompt." \
  "$repo/src/speech/tables/acoustic_model_table.cpp" "${feats[@]}"

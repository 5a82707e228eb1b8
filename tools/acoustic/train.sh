#!/usr/bin/env bash
# Trains the built-in acoustic model and writes it over
# src/speech/tables/acoustic_model_table.cpp (or OUT). DIR (default
# /tmp/vox-acoustic) is the folder of build_corpus.sh (synthetic voices, the
# asterisk prompts' alignments); REAL (default DIR/real) the folder of
# real_corpus.py (recorded speech of many speakers with phone strings).
# BUILD is the build folder holding vox_acoustic_train (default build);
# CHECKPOINT the trainer's checkpoint (default feat/train.checkpoint under
# DIR); JOBS (default 3) the feature jobs run at once. Resumable: features,
# alignments and models that exist are kept, and the trainer resumes from
# its checkpoint.
#
# Two stages: a bootstrap model from the speech that has phone times
# (synthetic voices, the prompts' alignments) aligns the recordings that
# only have phone strings (vox_acoustic_train align, pauses between words
# optional); the model is then trained on everything, clean and as copies
# in other rooms, channels, levels and noises (augment.h), re-aligning every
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

# One stream per training voice; the asterisk prompts outside the held-out
# fifth (held_out_prompt: by a checksum of the name, so the split does not
# depend on which prompts align).
held_out_prompt() { [ $(( $(printf %s "$1" | cksum | cut -d' ' -f1) % 5 )) -eq 0 ]; }
for v in kal16 rms slt kal slt_hts; do
  ls tts/$v/train/*.lab | sort | sed 's/\.lab$//' | awk '{print $1".wav "$1".lab"}' > feat/$v.list
done
ls asterisk/*.lab | sort | while read -r l; do
  n=$(basename "$l" .lab)
  held_out_prompt "$n" || echo "/usr/share/asterisk/sounds/en_US_f_Allison/${n//__//}.wav $l"
done > feat/asterisk.list

jobs=()
run() { # at most JOBS (default 3) feature jobs at once
  "$@" & jobs+=($!)
  if [ ${#jobs[@]} -ge "${JOBS:-3}" ]; then wait "${jobs[0]}"; jobs=("${jobs[@]:1}"); fi
}
features() { # LIST OUT [options]: features of feat/LIST.list into feat/OUT.feat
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
# speechocean in halves, each half with its own copies.
for k in 0 1; do awk -v k=$k 'NR%2==k' feat/speechocean.list > feat/speechocean_h$k.list; done
# Babble talkers for training: two sentences each of 40 wide-band training
# speakers of speechocean762 (not the 24 whose sentences make the
# evaluation's babble; speaker numbers not divisible by 3).
awk '{n = $1; sub(".*/", "", n); s = substr(n, 1, 5) + 0; if (s % 3 == 0) next;
      if (!(s in seen)) { ++speakers; if (speakers <= 24 || speakers > 64) { seen[s] = 99; next } }
      if (++seen[s] <= 2) print $1}' feat/speechocean.list > feat/babble.list

# Stage 2: clean features of everything, plus copies (augment.h): a room
# (reverberation 0.15-0.9 s), a channel (band limits, a resonance), a level
# (-12 to +6 dB) and noise (white, pink, or six-talker babble of other
# speakers) at a signal-to-noise ratio drawn per file. Recorded speech
# outweighs the synthetic voices: the prompts (the only native sentences of
# a real speaker, on a telephone line) 12 times clean and 4 times in each of
# three copies, the digits twice clean.
room="--room --channel --level -12 6"
feats=()
for s in kal16 rms slt kal slt_hts; do feats+=("feat/$s.feat"); done
feats+=("12*feat/asterisk.feat")
features speechocean speechocean; feats+=("feat/speechocean.feat")
features fsdd fsdd; feats+=("2*feat/fsdd.feat")
for entry in "speechocean_h0 so0-room-babble 11 $room --noise babble --snr-range 5 20" \
             "speechocean_h1 so1-white 51 --level -12 6 --noise white --snr-range 0 20" \
             "speechocean_h0 so0-chan-pink 13 --channel --level -12 6 --noise pink --snr-range 5 25" \
             "speechocean_h1 so1-room 14 --room --level -12 6" \
             "speechocean_h0 so0-white 52 --channel --noise white --snr-range 5 25" \
             "asterisk ast-room-babble 21 $room --noise babble --snr-range 5 20" \
             "asterisk ast-white2 53 --noise white --snr-range 0 20" \
             "asterisk ast-room-pink 23 $room --noise pink --snr-range 5 25" \
             "fsdd fsdd-room-babble 31 $room --noise babble --snr-range 5 20" \
             "fsdd fsdd-white2 58 --noise white --snr-range 0 20" \
             "kal16 kal16-white 54 --noise white --snr-range 0 20" \
             "rms rms-room-babble 42 $room --noise babble --snr-range 5 20" \
             "slt slt-white 56 --noise white --snr-range 0 20" \
             "kal kal-room-babble 44 $room --noise babble --snr-range 5 20" \
             "slt_hts slt_hts-room-white 45 $room --noise white --snr-range 5 25" \
             "kal kal-white 57 --noise white --snr-range 0 20" \
             "rms rms-white 55 --noise white --snr-range 0 20"; do
  read -r list out seed options <<< "$entry"
  # shellcheck disable=SC2086
  features "$list" "$out" $options --babble feat/babble.list --seed "$seed"
  weight=
  case $list in asterisk) weight=4* ;; esac
  feats+=("$weight"feat/"$out".feat)
done
wait

# Gaussians of phonemes other than sil learn only from frames the front end
# calls speech; the bigram counts twice against the acoustic scores (chosen
# on the training voices' held-out sentences and training speakers of
# speechocean762, never on the evaluation material).
"$train" train --iterations 6 --realign asterisk --realign speechocean --realign fsdd \
  --text-phones texts/train.phones --speech-frames-only --bigram-scale 2 \
  --checkpoint "${CHECKPOINT:-feat/train.checkpoint}" --model-file feat/acoustic_model.model \
  --command "tools/acoustic/build_corpus.sh DIR && python3 tools/acoustic/real_corpus.py speechocean|fsdd CLONE DIR/real && tools/acoustic/train.sh DIR" \
  --note "Data: recorded speech: speechocean762 (242 speakers, Apache-2.0), the Free Spoken Digit" \
  --note "  Dataset (4 speakers, CC-BY-SA-4.0), asterisk-core-sounds-en prompts (CC-BY-SA-3.0), aligned" \
  --note "  and re-aligned by the trainer; synthetic speech of flite kal16, rms, slt and festival kal," \
  --note "  slt (HTS) saying King James Version sentences; copies in simulated rooms, channels, levels" \
  --note "  and noises (white, pink, babble of other speakers) as listed in train.sh; bigram also from" \
  --note "  the sentences through festlex-cmu (README.md)." \
  --note "Held out: whole corpora (LJ Speech, pocketsphinx-testdata), 8 speechocean speakers, 2 digit" \
  --note "  speakers, voices flite awb and festival ked, the eval sentences, a fifth of the prompts." \
  "${OUT:-$repo/src/speech/tables/acoustic_model_table.cpp}" "${feats[@]}"

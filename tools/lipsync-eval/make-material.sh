#!/usr/bin/env bash
# Lays out the held-out evaluation material for evaluate.py in EVALDIR, all
# of it 16-bit mono at 8 kHz: clean/MATERIAL/NAME.wav, white10/ (white
# noise at 10 dB) and babble10/ (six-talker babble at 10 dB, add_noise.py),
# labels/MATERIAL/NAME.lab (the truth: pocketsphinx forced alignment, for
# fsdd the bootstrap model's) and, where a second alignment exists,
# labels-agreed/MATERIAL/NAME.lab (the truth only where both aligners give
# the same phone, "-" elsewhere, agree_labels.py). Nothing here was trained
# or tuned on (tools/acoustic/README.md).
#   REAL: the folder of tools/acoustic/real_corpus.py (the eval/ files of
#         speechocean, speechocean_tel, fsdd, ljspeech, psdata with their
#         NAME.lab truth and, from vox_acoustic_train align with the
#         bootstrap model, NAME.ours.lab; ljspeech/babble and speechocean's
#         training files for the babble)
#   SYNTH: the folder of tools/acoustic/build_corpus.sh (asterisk alignments,
#         the flite awb and festival ked voices)
#   tools/lipsync-eval/make-material.sh REAL SYNTH EVALDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
real=$1 synth=$2 eval=$3
sounds=/usr/share/asterisk/sounds/en_US_f_Allison
mkdir -p "$eval"

put() { # MATERIAL WAV TRUTH [SECOND]: one file of a material, named after its truth
  mkdir -p "$eval/clean/$1" "$eval/labels/$1"
  local name
  name=$(basename "$3" .lab)
  name=${name%.ours}
  cp "$2" "$eval/clean/$1/$name.wav"
  cp "$3" "$eval/labels/$1/$name.lab"
  if [ -n "${4:-}" ] && [ -f "$4" ]; then
    mkdir -p "$eval/labels-agreed/$1"
    python3 "$here/agree_labels.py" "$3" "$4" "$eval/labels-agreed/$1/$name.lab"
  fi
}

# Whole corpora never trained on: LJ Speech (30 clips, one reader of
# audiobooks) and the read sentences of pocketsphinx-testdata.
# Materials whose sources are not there yet are left out; a later run adds
# them (what is there is kept).
for m in ljspeech psdata; do
  [ -d "$real/$m/eval" ] || continue
  ls "$real/$m"/eval/*.lab | grep -v '\.ours\.lab$' | sort |
    while read -r lab; do put "$m" "${lab%.lab}.wav" "$lab" "${lab%.lab}.ours.lab"; done
done
# Recorded speakers never trained on: speechocean762's first 6 sentences of
# each of its 8 held-out speakers, the first 3 of them through the telephone
# channel, and the first 5 digit strings of each held-out digit speaker (the
# peer takes 3 to 4 CPU seconds per second of audio). Speaker: the name's
# first five characters (speechocean) or the part before "_" (digits). The
# digits' truth is the bootstrap model's alignment (pocketsphinx's phone
# grammar fails on half of them), the second aligner pocketsphinx where it
# succeeds.
for entry in speechocean:6 speechocean_tel:3 fsdd:5; do
  m=${entry%%:*} per=${entry##*:}
  [ -d "$real/$m/eval" ] || continue
  ls "$real/$m"/eval/*.phn | sort |
    awk -v per="$per" -v m="$m" '{n = $0; sub(".*/", "", n); s = m == "fsdd" ? substr(n, 1, index(n, "_")) : substr(n, 1, 5);
                                  if (++seen[s] <= per) print}' |
    while read -r phn; do
      b=${phn%.phn}
      if [ "$m" = fsdd ]; then put "$m" "$b.wav" "$b.ours.lab" "$b.lab"
      elif [ -f "$b.lab" ]; then put "$m" "$b.wav" "$b.lab" "$b.ours.lab"; fi
    done
done
# The recorded prompts' held-out fifth (the trained speaker, unseen prompts;
# the same checksum rule as tools/acoustic/train.sh).
held_out_prompt() { [ $(( $(printf %s "$1" | cksum | cut -d' ' -f1) % 5 )) -eq 0 ]; }
if [ -d "$synth/asterisk" ]; then
  ls "$synth"/asterisk/*.lab | sort | while read -r lab; do
    name=$(basename "$lab" .lab)
    if held_out_prompt "$name"; then put asterisk "$sounds/${name//__//}.wav" "$lab"; fi
  done
fi
# Synthetic voices never trained on: six held-out sentences each.
for v in awb ked; do
  [ -d "$synth/tts/$v/eval" ] || continue
  ls "$synth/tts/$v/eval"/*.lab | sort | head -6 | while read -r lab; do put "$v" "${lab%.lab}.wav" "$lab"; done
done

# Babble from speech that is in none of the materials: the LJ Speech clips
# not evaluated and two sentences each of 24 wide-band training speakers of
# speechocean762 (speaker numbers not divisible by 3), all at 8 kHz.
pool=$eval/babble-pool
if [ ! -d "$pool" ] && [ -d "$real/speechocean/train" ]; then
  mkdir -p "$pool.tmp"
  cp "$real"/ljspeech/babble/*.wav "$pool.tmp/"
  ls "$real"/speechocean/train/*.wav | sort |
    awk '{n = $0; sub(".*/", "", n); s = substr(n, 1, 5) + 0; if (s % 3 == 0) next;
          if (!(s in seen)) { if (speakers == 24) next; ++speakers }
          if (++seen[s] <= 2) print}' |
    xargs -I{} cp {} "$pool.tmp/"
  mv "$pool.tmp" "$pool"
fi
for d in "$eval"/clean/*/; do
  m=$(basename "$d")
  [ -d "$pool" ] || break
  for cond in white10 babble10; do
    [ -d "$eval/$cond/$m" ] && continue
    # shellcheck disable=SC2046
    python3 "$here/add_noise.py" $([ $cond = babble10 ] && echo --babble "$pool") 10 "$eval/$cond/$m.tmp" "$d"*.wav
    mv "$eval/$cond/$m.tmp" "$eval/$cond/$m"
  done
done
for d in "$eval"/*/*/; do echo "$d $(ls "$d" | wc -l)"; done

#!/usr/bin/env bash
# Lays out the held-out evaluation material for evaluate.py in EVALDIR:
# clean/MATERIAL/NAME.wav, snr20/ and snr10/ (white noise, add_noise.py) and
# labels/MATERIAL/NAME.lab. Nothing here was trained on (tools/acoustic/README.md).
#   REAL: the folder of tools/acoustic/real_corpus.py (speechocean,
#         speechocean_tel, fsdd: their eval/ files, aligned by align_corpus.py
#         or, for fsdd, by vox_acoustic_train align, see README.md)
#   SYNTH: the folder of tools/acoustic/build_corpus.sh (asterisk alignments,
#         the flite awb and festival ked voices)
#   tools/lipsync-eval/make-material.sh REAL SYNTH EVALDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
real=$1 synth=$2 eval=$3
sounds=/usr/share/asterisk/sounds/en_US_f_Allison
mkdir -p "$eval"

put() { # MATERIAL WAV LAB: one file of a material, named after its label
  mkdir -p "$eval/clean/$1" "$eval/labels/$1"
  local name
  name=$(basename "$3" .lab)
  cp "$2" "$eval/clean/$1/$name.wav"
  cp "$3" "$eval/labels/$1/$name.lab"
}

# Recorded speakers never trained on: speechocean762's first 6 sentences of
# each of its 8 held-out speakers, the first 3 of them through the telephone
# channel, and the first 5 digit strings of each held-out digit speaker (the
# peer takes 3 to 4 CPU seconds per second of audio). Speaker: the name's
# first five characters (speechocean) or the part before "_" (digits).
for entry in speechocean:6 speechocean_tel:3 fsdd:5; do
  m=${entry%%:*} per=${entry##*:}
  ls "$real/$m"/eval/*.lab | grep -v '\.ours\.lab$' | sort |
    awk -v per="$per" -v m="$m" '{n = $0; sub(".*/", "", n); s = m == "fsdd" ? substr(n, 1, index(n, "_")) : substr(n, 1, 5);
                                  if (++seen[s] <= per) print}' |
    while read -r lab; do put "$m" "${lab%.lab}.wav" "$lab"; done
done
# The first 20 of the recorded prompts' held-out fifth (the trained speaker,
# unseen prompts).
ls "$synth"/asterisk/*.lab | sort | awk 'NR%5==1' | head -20 | while read -r lab; do
  name=$(basename "$lab" .lab)
  put asterisk "$sounds/${name//__//}.wav" "$lab"
done
# Synthetic voices never trained on: six held-out sentences each.
for v in awb ked; do
  ls "$synth/tts/$v/eval"/*.lab | sort | head -6 | while read -r lab; do put "$v" "${lab%.lab}.wav" "$lab"; done
done
# White noise at 20 and 10 dB.
for snr in 20 10; do
  for d in "$eval"/clean/*/; do
    m=$(basename "$d")
    # shellcheck disable=SC2086
    python3 "$here/add_noise.py" "$snr" "$eval/snr$snr/$m" $(ls "$d"*.wav)
  done
done
for d in "$eval"/*/*/; do echo "$d $(ls "$d" | wc -l)"; done

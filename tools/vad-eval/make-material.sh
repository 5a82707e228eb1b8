#!/usr/bin/env bash
# Makes the held-out evaluation material of vox_vad_eval in a directory
# (default /tmp/vad-material); deterministic, needs the tools-only packages
# of scripts/setup.sh (festival and its voices, espeak-ng, flite, sox) and
# asterisk-core-sounds-en-wav of the build packages.
#
#   festival/  60 sentences, 20 each by the voices kal, ked and slt (8 kHz),
#              with their phone labels (*.lab, end time and phone per line)
#   espeak/    40 sentences by four espeak-ng voices, resampled to 8 kHz
#   asterisk/  60 prompts of en_US_f_Allison, none of the 39 of the README
#   babble/    talkers for babble noise: flite voices awb and rms
#   dev/       tuning material, never scored as held-out: 30 sentences by
#              the three festival voices with phone labels (devfest.list),
#              the other 16 by four other espeak-ng voices (devespeak.list),
#              and the spoken prompts among the 39 of the README (devreal.list)
#   *.list     the files of each set, in order
#
# The sentences are the prompt transcripts of asterisk-core-sounds-en; each
# set reads its own share of them (festival lines 0-2 mod 9, espeak 3-4,
# babble 5-6, dev 7-8), so no two sets say the same text.
set -euo pipefail

out=${1:-/tmp/vad-material}
# The prompts the build reads (support/speech_prompts.h).
prompts=$("${VOX_VAD_EVAL:-$(dirname "$0")/../../build/tools/vad-eval/vox_vad_eval}" --prompts-dir)
transcripts=/usr/share/doc/asterisk-core-sounds-en/core-sounds-en.txt.gz
mkdir -p "$out"/festival "$out"/espeak "$out"/asterisk "$out"/babble "$out"/dev
cd "$out"

# Spoken sentences of the transcripts: no tones, 25 to 200 characters.
zcat "$transcripts" | sed -n 's/^[^;:][^:]*: \(.*\)$/\1/p' | grep -v '^\[' |
  awk 'length($0) >= 25 && length($0) <= 200' | tr -d '"*#' > sentences.txt

# pick FIRST LAST COUNT: COUNT sentences whose line number mod 9 is FIRST..LAST.
pick() { awk -v a="$1" -v b="$2" -v n="$3" 'NR % 9 >= a && NR % 9 <= b && c < n { print; c++ }' sentences.txt; }

# synth DIR TEXTS N: N sentences of TEXTS by each of the three festival
# voices (one run per voice), every sentence saved with its phone labels into
# DIR, listed in DIR.list with the voices taking turns, so that every stretch
# of the stream has all three.
synth() {
  local dir=$1 texts=$2 n=$3 v=0
  : > "$dir.list"
  for voice in kal_diphone ked_diphone cmu_us_slt_arctic_hts; do
    {
      echo "(voice_$voice)"
      i=0
      sed -n "$((v * n + 1)),$((v * n + n))p" "$texts" | while IFS= read -r s; do
        name=$(printf '%s/%s-%02d' "$dir" "${voice%%_*}" "$i")
        printf '(set! u (SynthText "%s"))\n(utt.wave.resample u 8000)\n' "${s//\\/}"
        printf '(utt.save.wave u "%s.wav" (quote riff))\n(utt.save.segs u "%s.lab")\n' "$name" "$name"
        i=$((i + 1))
      done
    } > "$dir-$voice.scm"
    festival -b "$dir-$voice.scm"
    v=$((v + 1))
  done
  for i in $(seq -f %02g 0 $((n - 1))); do
    for voice in kal ked cmu; do echo "$out/$dir/$voice-$i.wav" >> "$dir.list"; done
  done
}

# festival: 20 sentences per voice.
pick 0 2 60 > festival.txt
synth festival festival.txt 20

# espeak-ng: four voices, ten sentences each.
pick 3 4 40 > espeak.txt
: > espeak.list
i=0
while IFS= read -r s; do
  voices=(en-us en-us+f3 en-gb-scotland+m3 en-029+f2)
  voice=${voices[$((i / 10))]}
  name=$(printf 'espeak/e%02d' "$i")
  espeak-ng -v "$voice" -w t.wav "$s"
  sox t.wav -r 8000 -b 16 -c 1 "$name.wav"
  i=$((i + 1))
done < espeak.txt
rm -f t.wav
for i in $(seq 0 9); do
  for v in 0 1 2 3; do printf '%s/espeak/e%02d.wav\n' "$out" $((v * 10 + i)) >> espeak.list; done
done

# asterisk: 60 spoken prompts of at least a second (sub-folders included),
# none of the README's 39, every third of the rest from the second.
ls "$prompts"/*.wav | awk 'NR%9==0' | head -40 > readme.list
zcat "$transcripts" > transcripts.txt
(cd "$prompts" && find . -name '*.wav' | sed 's|^\./||' | sort) | while read -r f; do
  grep -q "^${f%.wav}: [^[]" transcripts.txt || continue
  if [ "$(soxi -s "$prompts/$f")" -ge 8000 ]; then echo "$prompts/$f"; fi
done | grep -vxF -f readme.list | awk 'NR % 3 == 2 && c < 60 { print; c++ }' > asterisk.list

# babble talkers: two flite voices, twelve sentences each.
pick 5 6 24 > babble.txt
: > babble.list
i=0
while IFS= read -r s; do
  voice=$([ $i -lt 12 ] && echo awb || echo rms)
  name=$(printf 'babble/%s%02d' "$voice" "$i")
  flite -voice "$voice" -t "$s" -o t.wav
  sox t.wav -r 8000 -b 16 -c 1 "$name.wav"
  echo "$out/$name.wav" >> babble.list
  i=$((i + 1))
done < babble.txt
rm -f t.wav
# Tuning material: festival and espeak-ng voices on sentences of their own,
# and the README's spoken prompts of at least a second.
pick 7 8 50 > dev.txt
head -30 dev.txt > devfest.txt
synth dev devfest.txt 10
mv dev.list devfest.list
: > devespeak.list
i=0
tail -n +31 dev.txt | while IFS= read -r s; do
  voices=(en-gb en-gb-x-rp+f2 en-us-nyc+m5 en-gb-x-gbclan+f4)
  voice=${voices[$((i % 4))]}
  name=$(printf 'dev/e%02d' "$i")
  espeak-ng -v "$voice" -w t.wav "$s"
  sox t.wav -r 8000 -b 16 -c 1 "$name.wav"
  echo "$out/$name.wav" >> devespeak.list
  i=$((i + 1))
done
rm -f t.wav
while read -r f; do
  g=${f#"$prompts"/}
  grep -q "^${g%.wav}: [^[]" transcripts.txt || continue
  if [ "$(soxi -s "$f")" -ge 8000 ]; then echo "$f"; fi
done < readme.list > devreal.list
wc -l ./*.list

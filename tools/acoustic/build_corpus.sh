#!/usr/bin/env bash
# Builds the whole labelled corpus under DIR (default /tmp/vox-acoustic):
# texts, synthetic speech of five training voices, held-out prompts of all
# seven voices, and the asterisk prompts' forced alignments. Resumable:
# every step keeps what it already made. Needs the tools packages of
# scripts/setup.sh (VOX_SPEECH_TOOL_PACKAGES).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-/tmp/vox-acoustic}
mkdir -p "$dir"
cd "$dir"
python3 "$here/make_texts.py" texts
# Training voices, each on its own slice of the training sentences.
# Held out entirely: flite awb and festival ked.
first=0
for entry in kal16:700 rms:700 slt:700 kal:700 slt_hts:500; do
  voice=${entry%%:*}; count=${entry##*:}
  python3 "$here/make_tts_corpus.py" texts tts "$voice" train "$first" "$count"
  first=$((first + count))
done
# Held-out prompts, the same 20 for every voice.
for voice in awb ked kal16 rms slt kal slt_hts; do
  python3 "$here/make_tts_corpus.py" texts tts "$voice" eval 0 20
done
python3 "$here/align_asterisk.py" asterisk --jobs 2

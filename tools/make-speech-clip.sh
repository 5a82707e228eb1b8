#!/usr/bin/env bash
# Regenerates the bundled speech clip assets/speech/hello.wav with Debian's
# flite (voice "slt") and sox: mono, 16-bit, 16000 Hz. Deterministic for a
# given flite and sox version.
set -euo pipefail
cd "$(dirname "$0")/.."

TEXT="Hello! I am your talking avatar. I move my lips while I speak, one frame after another."
OUT=assets/speech/hello.wav
TMP=$(mktemp --suffix=.wav)
trap 'rm -f "$TMP"' EXIT

flite -voice slt -t "$TEXT" -o "$TMP"
sox "$TMP" -r 16000 -c 1 -b 16 -e signed-integer "$OUT"
soxi "$OUT"

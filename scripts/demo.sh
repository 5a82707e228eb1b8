#!/usr/bin/env bash
# Builds the engine and the example host, animates the bundled sample avatar
# with the bundled speech clip and muxes the result into out/demo.mp4 (the
# YUV4MPEG2 video and the WAV audio stay beside it in out/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
vox_install "${VOX_PACKAGES[@]}" ffmpeg

AVATAR=${AVATAR:-assets/sample.avatar}
SPEECH=${SPEECH:-assets/speech/hello.wav}
SIZE=${SIZE:-352x288}
FPS=${FPS:-25}
OUT=out

JOBS=$(vox_jobs)
echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS" --target ko_host

if [ ! -f "$AVATAR" ]; then
  echo "demo: the sample avatar $AVATAR is missing." >&2
  echo "demo: it is produced by the avatar kit (tools/avatar-kit); build it first, or run" >&2
  echo "demo:   AVATAR=path/to/your.avatar scripts/demo.sh" >&2
  exit 2
fi

mkdir -p "$OUT"
echo "== animate $AVATAR with $SPEECH at $SIZE, $FPS fps"
build/examples/ko_host --avatar "$AVATAR" --wav "$SPEECH" --size "$SIZE" --fps "$FPS" \
  --format y4m --video "$OUT/demo.y4m" --audio "$OUT/demo.wav" ${HOST_OPTIONS:-}

echo "== mux $OUT/demo.mp4"
ffmpeg -loglevel error -y -i "$OUT/demo.y4m" -i "$OUT/demo.wav" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 20 -c:a aac -b:a 96k -shortest \
  "$OUT/demo.mp4"
ls -l "$OUT/demo.y4m" "$OUT/demo.wav" "$OUT/demo.mp4"
echo "demo: done, play $OUT/demo.mp4"

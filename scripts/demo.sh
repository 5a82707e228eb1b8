#!/usr/bin/env bash
# Builds the engine and the example host, animates the bundled sample avatar
# with the bundled speech clip and muxes the result into out/demo.mp4 (the
# YUV4MPEG2 video and the WAV audio stay beside it in out/). The audio is
# delayed by the mouth's measured lag in the lip-sync mode it runs (MODE=speech,
# the default, or MODE=phoneme), so that in the MP4 the mouth opens and shuts
# in time with the sound; the last step measures the lag that remains on the
# MP4 itself (not with a camera: see the step).
#
# Camera variant: CAMERA=clip.y4m scripts/demo.sh (a 4:2:0, 4:2:2, 4:4:4 or mono
# YUV4MPEG2 clip with even sides; CAMERA=- reads it from standard input, e.g.
# piped from ffmpeg's yuv4mpegpipe) hands the clip's frames to the engine
# beside the speech at the clip's frame rate, so the avatar moves its head
# with the person in the clip (the sample avatar as the person's mirror image:
# up and down with the face, turning, leaning and moving sideways the other
# way on the screen from the camera picture, which is not mirrored; see the
# README's "Which way the avatar turns"); the tracked camera picture is shown
# below the avatar
# (CAMERA_OPTIONS, default --camera-half --draw-pose). CAMERA_WINDOW (default
# arm) is the part of each frame the engine tracks: arm, the centred window in
# which a face at arm's length keeps the eye distance the tracker needs (see
# the README), whole, or WxH. CAMERA=sample renders
# the sample clip first: the head model with a painted face turning left and
# right (tools/track-eval render, our own model and texture, same bytes on
# every run) into out/camera.y4m.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/demo.sh           (no arguments; settings are variables, e.g. CAMERA=sample scripts/demo.sh)

Installs the Debian packages it needs when some are missing (as root, or
through sudo), builds the library and the example host in build/, animates
the sample avatar with the bundled speech into out/demo.y4m and out/demo.wav,
muxes them into out/demo.mp4 and measures how far the mouth still trails the
sound there.

Takes a few minutes the first time (it builds the library and the host), then
about 15 seconds (30 with CAMERA=sample).

Variables:
  AVATAR=FILE           avatar package (default assets/sample.avatar)
  SPEECH=FILE           speech, a WAV file (default assets/speech/hello.wav)
  SIZE=WxH              output size (default 352x288)
  FPS=N                 output frames per second (default 25)
  QUALITY=0..3          render quality (default 3 up to 1280x720, else 1)
  MODE=speech|phoneme   lip-sync mode (default speech)
  AUDIO_DELAY_MS=N      silence before the output audio (default: the mouth's
                        measured lag in that mode at that frame rate)
  HOST_OPTIONS="..."    further options of build/examples/ko_host (ko_host --help)
  CAMERA=FILE|-|sample  camera frames beside the speech: a YUV4MPEG2 clip (4:2:0,
                        4:2:2, 4:4:4 or mono), standard input, or a rendered sample
                        clip (out/camera.y4m)
  CAMERA_OPTIONS="..."  ko_host options for the camera (default --camera-half --draw-pose)
  CAMERA_WINDOW=arm|whole|WxH  the part of each camera frame tracked (default arm)
  JOBS=N                build jobs (default: every core)
  VOX_APT_LOCK_TIMEOUT=S  seconds to wait for apt's lock (default 600)
EOF
}
cd "$(dirname "$0")/.."
source scripts/setup.sh
vox_no_arguments demo "$@"
vox_install "${VOX_PACKAGES[@]}"

AVATAR=${AVATAR:-assets/sample.avatar}
SPEECH=${SPEECH:-assets/speech/hello.wav}
SIZE=${SIZE:-352x288}
FPS=${FPS:-25}
# Lip-sync mode: speech (speech level, the engine's default) or phoneme
# (mouth shapes per recognised phoneme; also chosen by --phonemes in
# HOST_OPTIONS).
MODE=${MODE:-speech}
case " ${HOST_OPTIONS:-} " in *" --phonemes "*) MODE=phoneme ;; esac
MODE_ARGS=()
case "$MODE" in
  speech) ;;
  phoneme) MODE_ARGS=(--phonemes) ;;
  *) echo "demo: MODE is speech or phoneme, not $MODE." >&2; exit 2 ;;
esac
# The mouth trails the sound by a lag measured per mode and frame rate with
# tools/lag-measure (the README's lag table); the audio is delayed by it.
AUDIO_DELAY_MS=${AUDIO_DELAY_MS:-$(python3 tools/lag-measure/lag_table.py delay "$MODE" "$FPS")}
# Render quality 3 (twice the size, reduced: smooth edges) wherever it stays
# well inside real time, up to 1280x720 (about 40 % of one core at 25 fps);
# above that it would cost more than real time and quality 1 renders.
if [ -z "${QUALITY:-}" ]; then
  QUALITY=$(echo "$SIZE" | awk -F x '{ print ($1 * $2 <= 1280 * 720) ? 3 : 1 }')
fi
CAMERA=${CAMERA:-}
CAMERA_OPTIONS=${CAMERA_OPTIONS:---camera-half --draw-pose}
CAMERA_WINDOW=${CAMERA_WINDOW:-arm}
OUT=out
CAMERA_ARGS=()
if [ "$CAMERA" = "sample" ]; then
  vox_configure_release
  cmake --build build -j "$(vox_jobs)" --target track-eval
  mkdir -p "$OUT"
  echo "== render the sample camera clip $OUT/camera.y4m"
  build/tools/track-eval/track-eval render --out "$OUT/camera.y4m" \
    --truth "$OUT/camera-pose.csv" --eyes "$OUT/camera-eyes.csv" \
    --procedural 2 --motion yaw --frames 150 --size 176x144 --eye-distance 44
  CAMERA="$OUT/camera.y4m"
fi
if [ -n "$CAMERA" ]; then
  if [ "$CAMERA" != "-" ] && [ ! -f "$CAMERA" ]; then
    echo "demo: the camera clip $CAMERA is missing." >&2
    exit 2
  fi
  # shellcheck disable=SC2206  # the options are words by design
  CAMERA_ARGS=(--camera "$CAMERA" --camera-window "$CAMERA_WINDOW" $CAMERA_OPTIONS)
fi

JOBS=$(vox_jobs)
echo "== build"
# The tree scripts/test.sh builds too (scripts/setup.sh): run after this, it
# compiles only what the tests add.
vox_configure_release
cmake --build build -j "$JOBS" --target ko_host vox_lag_measure

if [ ! -f "$AVATAR" ]; then
  echo "demo: the sample avatar $AVATAR is missing." >&2
  echo "demo: it is produced by the avatar kit (tools/avatar-kit); build it first, or run" >&2
  echo "demo:   AVATAR=path/to/your.avatar scripts/demo.sh" >&2
  exit 2
fi

mkdir -p "$OUT"
echo "== animate $AVATAR with $SPEECH at $SIZE, $FPS fps, quality $QUALITY, $MODE lip-sync, audio delayed by $AUDIO_DELAY_MS ms${CAMERA:+, camera $CAMERA}"
# shellcheck disable=SC2086  # HOST_OPTIONS are words by design
build/examples/ko_host --avatar "$AVATAR" --wav "$SPEECH" --size "$SIZE" --fps "$FPS" --quality "$QUALITY" \
  --format y4m --video "$OUT/demo.y4m" --audio "$OUT/demo.wav" --audio-delay "$AUDIO_DELAY_MS" \
  "${MODE_ARGS[@]}" "${CAMERA_ARGS[@]}" ${HOST_OPTIONS:-}

echo "== mux $OUT/demo.mp4"
ffmpeg -loglevel error -y -i "$OUT/demo.y4m" -i "$OUT/demo.wav" \
  -c:v libx264 -pix_fmt yuv420p -preset veryfast -crf 20 -c:a aac -b:a 96k \
  "$OUT/demo.mp4"
ls -l "$OUT/demo.y4m" "$OUT/demo.wav" "$OUT/demo.mp4"

# The MP4 decoded back: how far the mouth trails the sound as a player shows
# it. The lag that remains is the midpoint of the onset and offset lags,
# the figure the audio delay was chosen to bring to 0 (one frame period is
# the measure's resolution); the cross-correlation is printed beside it but
# is not what the delay cancels (README, "Lag of the mouth behind the
# audio"). The measure watches one fixed mouth region, found from the
# frames; with a camera the head turns with the face in the clip and
# carries the mouth out of it, so what it would measure is not the mouth:
# skipped then.
if [ -n "$CAMERA" ]; then
  echo "== sync of $OUT/demo.mp4: not measured with a camera (the turning head carries the mouth out of" \
    "the fixed region the measure watches; the same audio delay is measured without a camera)"
  echo "demo: the avatar moves as the face's mirror image: up and down with it, and turning, leaning and" \
    "moving sideways the other way on the screen from the camera picture below it (README, \"Which way" \
    "the avatar turns\")"
  echo "demo: done, play $OUT/demo.mp4"
  exit 0
fi
echo "== sync of $OUT/demo.mp4 (audio delayed by $AUDIO_DELAY_MS ms)"
ffmpeg -loglevel error -y -i "$OUT/demo.mp4" -an -f yuv4mpegpipe -pix_fmt yuv420p "$OUT/sync-check.y4m"
ffmpeg -loglevel error -y -i "$OUT/demo.mp4" -vn -ac 1 -c:a pcm_s16le "$OUT/sync-check.wav"
measured=$(build/tools/lag-measure/vox_lag_measure "$OUT/sync-check.y4m" "$OUT/sync-check.wav" || true)
rm -f "$OUT/sync-check.y4m" "$OUT/sync-check.wav"
summary=$(echo "$measured" | sed -n 's/^summary: //p')
# summary: onset_ms=.. offset_ms=.. midpoint_ms=.. xcorr_ms=.. frame_ms=..
# (midpoint_ms is nan when no onset or no offset was measured).
onset_ms='' offset_ms='' midpoint_ms='' xcorr_ms='' frame_ms=''
for field in $summary; do
  case $field in
    onset_ms=* | offset_ms=* | midpoint_ms=* | xcorr_ms=* | frame_ms=*) printf -v "${field%%=*}" %s "${field#*=}" ;;
  esac
done
echo "$measured" | grep -E "^(onset|offset) lag|^cross-correlation" || true
if [ -z "$midpoint_ms" ] || [ "$midpoint_ms" = nan ] || [ "$midpoint_ms" = -nan ]; then
  echo "demo: the sync check measured no remaining lag (no stretch of sound with a quiet start and end)"
else
  echo "remaining lag: $midpoint_ms ms (0 is in sync; one frame period, $frame_ms ms, is the resolution): the"
  echo "  midpoint of the onset ($onset_ms ms) and offset ($offset_ms ms) lags, which the audio delay is chosen"
  echo "  to bring to 0. The cross-correlation ($xcorr_ms ms) is how far the mouth's movement inside the speech"
  echo "  trails its loudness; the delay does not aim at it (README, \"Lag of the mouth behind the audio\")."
fi
echo "demo: done, play $OUT/demo.mp4"

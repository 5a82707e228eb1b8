#!/bin/sh
# The example host as a user meets it: --help, files it must explain, input
# rates and channel counts the engine normalises, and the audio delay.
#   host_check.sh KO_HOST AVATAR WORK_DIR
# Exits 77 (skipped) without sox, which makes the test WAV files.
set -u
host=$1
avatar=$2
work=$3
command -v sox >/dev/null 2>&1 || { echo "sox is missing: skipped"; exit 77; }
mkdir -p "$work"
status=0
fail() { echo "FAIL: $*"; status=1; }

# --help: the usage on standard output, nothing else, success.
"$host" --help >"$work/help.out" 2>"$work/help.err"
[ $? -eq 0 ] || fail "--help does not exit with 0"
[ -s "$work/help.err" ] && fail "--help writes to standard error"
grep -q "^usage: ko_host" "$work/help.out" || fail "--help prints no usage"
grep -e "--phonemes" "$work/help.out" | grep -q "phoneme lip-sync" || fail "--help does not explain --phonemes"
grep -q "mixed down to mono" "$work/help.out" || fail "--help does not say that many channels are mixed down"

# run NAME [host options]: runs the host on the sample avatar at a small size;
# its exit status goes to $work/NAME.rc, its messages to $work/NAME.err.
run() {
  name=$1
  shift
  "$host" --avatar "$avatar" --size 64x48 --fps 25 --video "$work/$name.y4m" --audio "$work/$name-out.wav" \
    "$@" >/dev/null 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}
expect() {  # expect NAME RC TEXT
  [ "$(cat "$work/$1.rc")" = "$2" ] || fail "$1: exit status $(cat "$work/$1.rc"), not $2"
  grep -q -e "$3" "$work/$1.err" || { fail "$1: no '$3' in:"; cat "$work/$1.err"; }
}

sox -n -r 8000 -b 16 -c 1 "$work/empty.wav" trim 0 0
run empty --wav "$work/empty.wav"
expect empty 2 "no audio in $work/empty.wav"

head -c 1000 "$avatar" >"$work/cut.avatar"
sox -n -r 8000 -b 16 -c 1 "$work/one.wav" synth 1 sine 300
run cut --wav "$work/one.wav" --avatar "$work/cut.avatar"
expect cut 3 "avatar package is damaged or truncated: an entry lies past the end"

# An avatar or background file that is missing, unreadable (here a folder)
# or empty is named with what it was meant to be, and exits with 2 (the
# manual's code for input that cannot be read) before anything is written.
mkdir -p "$work/folder.avatar"
: >"$work/empty.avatar"
: >"$work/empty.png"
for case in "nofile.avatar --avatar $work/none.avatar|the avatar file $work/none.avatar is missing" \
            "folder.avatar --avatar $work/folder.avatar|the avatar file $work/folder.avatar cannot be read: Is a directory" \
            "empty.avatar --avatar $work/empty.avatar|the avatar file $work/empty.avatar is empty" \
            "nofile.bg --background $work/none.png|the background picture file $work/none.png is missing" \
            "folder.bg --background $work/folder.avatar|the background picture file $work/folder.avatar cannot be read: Is a directory" \
            "empty.bg --background $work/empty.png|the background picture file $work/empty.png is empty"; do
  args=${case%%|*}
  text=${case#*|}
  set -- $args
  name=$1
  shift
  rm -f "$work/$name.y4m"
  run "$name" --wav "$work/one.wav" "$@"
  expect "$name" 2 "^ko_host: $text\$"
  [ -e "$work/$name.y4m" ] && fail "$name: the video was started"
done

# Engine log lines: words at the default level (the refusal the host
# reports itself is not repeated), the whole line with the engine's source
# file and line at the detailed level 0.
grep -q -e "\.cpp:[0-9]*\]\|result \[" "$work/cut.err" && { fail "cut: raw engine lines at the default log level:"; cat "$work/cut.err"; }
run cutdetailed --wav "$work/one.wav" --avatar "$work/cut.avatar" --log-level 0
expect cutdetailed 3 "^\[engine 1\] \[[0-9A-F]*\]:\[[0-9:.]*\]\[library_avatar\.cpp:[0-9]*\]result \[-2403\]"
printf 'not a picture at all' >"$work/text.png"
run textbg --wav "$work/one.wav" --background "$work/text.png" --log-level 1
expect textbg 3 "koCreateImageCtx failed: not a picture the engine reads"
grep -q -e "^\[engine\|\.cpp:[0-9]*\]\|result \[" "$work/textbg.err" && { fail "textbg: raw engine lines:"; cat "$work/textbg.err"; }

# One second of audio is 25 frames at 25 fps whatever its rate: the host
# resamples what the engine would otherwise play at another rate (a 4000 Hz
# file would take 18 frames, a 192000 Hz one 50) or not take at all (a rate
# its resampler cannot bring to 8000 Hz).
for case in "low 4000 1 resampling it to 5512 Hz" "high 192000 2 resampling it to 96000 Hz" \
            "many 16000 10 mixed down to mono" "odd 44101 1 to its 8000 Hz: resampling it to 44100 Hz"; do
  set -- $case
  name=$1
  sox -n -r "$2" -b 16 -c "$3" "$work/$name.wav" synth 1 sine 300
  run "$name" --wav "$work/$name.wav"
  shift 3
  expect "$name" 0 "$*"
  frames=$(sed -n 's/^ko_host: \([0-9]*\) frames to.*/\1/p' "$work/$name.err")
  if [ -z "$frames" ] || [ "$frames" -lt 25 ] || [ "$frames" -gt 40 ]; then
    fail "$name: ${frames:-no} frames for one second at 25 fps"
  fi
  grep -q " 1.00 s of audio to" "$work/$name.err" || fail "$name: the output audio is not one second long"
done

# Phoneme lip-sync runs with the built-in acoustic model.
run phonemes --wav "$work/one.wav" --phonemes
expect phonemes 0 " 1.00 s of audio to"

# The delay puts silence in front of the output audio.
run delayed --wav "$work/one.wav" --audio-delay 200
expect delayed 0 " 1.20 s of audio to .*200 ms of silence first"
run toolong --wav "$work/one.wav" --audio-delay 10001
expect toolong 1 "bad or missing value for --audio-delay"

# Missing output folders are created, also for the default out/ paths; an
# output that cannot be made is refused before anything is written.
rm -rf "$work/fresh" "$work/new" "$work/plain-file" "$work/blocked.y4m"
mkdir -p "$work/fresh"
(cd "$work/fresh" && "$host" --avatar "$avatar" --wav "$work/one.wav" --size 64x48 >/dev/null 2>"$work/fresh.err")
[ $? -eq 0 ] || { fail "fresh: no success without an out/ folder:"; cat "$work/fresh.err"; }
[ -s "$work/fresh/out/avatar.y4m" ] && [ -s "$work/fresh/out/avatar.wav" ] || fail "fresh: out/ not written"
run nested --wav "$work/one.wav" --video "$work/new/deeper/a.y4m" --audio "$work/new/other/a.wav"
expect nested 0 " 1.00 s of audio to"
[ -s "$work/new/deeper/a.y4m" ] && [ -s "$work/new/other/a.wav" ] || fail "nested: outputs not written"
: >"$work/plain-file"
run blocked --wav "$work/one.wav" --video "$work/blocked.y4m" --audio "$work/plain-file/a.wav"
expect blocked 3 "cannot create the folder $work/plain-file"
[ -e "$work/blocked.y4m" ] && fail "blocked: the video was started although the audio cannot be written"
# A camera gets the arm's-length window unless told otherwise; the host says
# which eye distances the tracker then finds.
{
  printf 'YUV4MPEG2 W640 H480 F25:1 C420jpeg\n'
  for _ in 1 2 3; do printf 'FRAME\n'; head -c 460800 /dev/zero; done
} >"$work/camera-in.y4m"
run camera --wav "$work/one.wav" --camera "$work/camera-in.y4m"
expect camera 0 "camera window 480x392 at 80,44, tracked at 176x144: faces with eye distances of 49 to 188 "
run camerawhole --wav "$work/one.wav" --camera "$work/camera-in.y4m" --camera-window whole
expect camerawhole 0 "camera window 640x480 at 0,0, tracked at 176x144: faces with eye distances of 65 to 251 "
run camerawide --wav "$work/one.wav" --camera "$work/camera-in.y4m" --camera-window 642x480
expect camerawide 2 "the camera window 642x480 does not fit into the 640x480 frames"
# Clips of 4:2:2, 4:4:4 and gray frames, as webcams give them through ffmpeg,
# are taken and converted; another colour space is refused with the ffmpeg
# line that makes a clip the host takes.
for chroma in 422:2 444:3 mono:1; do
  tag=${chroma%:*} planes=${chroma#*:}
  {
    printf 'YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C%s XYSCSS=%s\n' "$tag" "$tag"
    for _ in 1 2 3; do printf 'FRAME\n'; head -c $((64 * 48 * planes)) /dev/zero; done
  } >"$work/camera-$tag.y4m"
  run "camera$tag" --wav "$work/one.wav" --camera "$work/camera-$tag.y4m"
  expect "camera$tag" 0 "camera $work/camera-$tag.y4m: 64x48 at 25.000 frames per second ("
done
if command -v ffmpeg >/dev/null 2>&1; then
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv422p \
    "$work/camera-ffmpeg.y4m"
  run cameraffmpeg --wav "$work/one.wav" --camera "$work/camera-ffmpeg.y4m"
  expect cameraffmpeg 0 "64x48 at 25.000 frames per second (4:2:2, converted to 4:2:0)"
fi
printf 'YUV4MPEG2 W64 H48 F25:1 C411\nFRAME\n' >"$work/camera-411.y4m"
run camera411 --wav "$work/one.wav" --camera "$work/camera-411.y4m"
expect camera411 2 "colour space 411 is not 8-bit 4:2:0, 4:2:2, 4:4:4 or mono; make a 4:2:0 copy with: ffmpeg -i IN -pix_fmt yuv420p OUT.y4m"

[ $status -eq 0 ] && echo "host checks passed"
exit $status

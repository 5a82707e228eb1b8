#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, ASan + UBSan, the engine's
# own libraries through CMake with -DVOX_FUZZ=ON) and runs them. Not part of
# CI.
#   scripts/fuzz.sh [seconds per run, default 120] [run...]
# Runs (default: all):
#   package blob                     avatar package and blob readers
#   picture-png picture-jpeg picture-gif picture-bmp picture-tiff
#   picture-psd picture-ico picture-jp2 picture-pcx picture-tga
#   picture-webp picture-pnm
#                                    koCreateImageCtx, seeded with one format each
#   script model params              behaviour-script loader, model reader,
#                                    koSetParameters/koGetParameters lists
#   handles                          every call and key that takes a handle,
#                                    given live, destroyed and mistaken ones
#   warp                             warp data built from models (seeded
#                                    with the model seeds)
# FUZZ_JOBS runs at a time (default 2). Corpora persist in
# build-fuzz/corpus/<run>; crashes, slow units (timeout-*) and memory
# blow-ups (oom-*) land in build-fuzz/artifacts/<run>/; each run's log in
# build-fuzz/logs/<run>.log and one line per run (time, executions,
# artifacts) in build-fuzz/summary.txt.
# Variables: FUZZ_JOBS (above), FUZZ_BUILD_JOBS (build jobs, default 3),
# FUZZ_OUT (default build-fuzz), FUZZ_CC and FUZZ_CXX (default clang-14).
# Takes the seconds per run times the runs over FUZZ_JOBS (19 runs of 120 s,
# two at a time: about 20 minutes), plus the clang build the first time.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PICTURES=(png jpeg gif bmp tiff psd ico jp2 pcx tga webp pnm)
ALL_RUNS=(package blob)
for format in "${PICTURES[@]}"; do ALL_RUNS+=("picture-$format"); done
ALL_RUNS+=(script model params warp handles)
case "${1:-}" in
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
if [ $# -gt 0 ] && ! [[ "$1" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz: the first argument is the seconds per run, not '$1' (see scripts/fuzz.sh --help)" >&2
  exit 2
fi
for run in "${@:2}"; do
  case " ${ALL_RUNS[*]} " in
    *" $run "*) ;;
    *) echo "fuzz: no run named '$run'; the runs are: ${ALL_RUNS[*]}" >&2; exit 2 ;;
  esac
done
OUT="${FUZZ_OUT:-$ROOT/build-fuzz}"
SECS="${1:-120}"
shift || true
JOBS="${FUZZ_JOBS:-2}"
RUNS=("$@")
if [ ${#RUNS[@]} -eq 0 ]; then RUNS=("${ALL_RUNS[@]}"); fi

source "$ROOT/scripts/setup.sh"
vox_install "${VOX_PACKAGES[@]}" "${VOX_FUZZ_PACKAGES[@]}"

echo "== build"
CC="${FUZZ_CC:-clang-14}" CXX="${FUZZ_CXX:-clang++-14}" cmake -S "$ROOT" -B "$OUT/cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_FUZZ=ON -DVOX_BUILD_TESTS=OFF -DVOX_BUILD_BENCH=OFF \
  -DVOX_BUILD_TOOLS=OFF >/dev/null
cmake --build "$OUT/cmake" -j "${FUZZ_BUILD_JOBS:-3}" --target avatar_package_fuzz avatar_blob_fuzz \
  picture_decode_fuzz script_loader_fuzz model_reader_fuzz parameter_list_fuzz warp_data_fuzz handle_fuzz

echo "== seeds"
SEEDS="$OUT/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"/{package,blob,script,model,params,warp,handles} "$OUT/logs"
for format in "${PICTURES[@]}"; do mkdir -p "$SEEDS/picture-$format"; done
PICS="$ROOT/tests/imaging/pictures/seeds"
cp "$PICS"/*.png "$SEEDS/picture-png/"; cp "$PICS"/*.jpg "$SEEDS/picture-jpeg/"
cp "$PICS"/*.gif "$SEEDS/picture-gif/"; cp "$PICS"/*.bmp "$SEEDS/picture-bmp/"
cp "$PICS"/*.tif "$SEEDS/picture-tiff/"; cp "$PICS"/*.psd "$SEEDS/picture-psd/"
cp "$PICS"/*.ico "$SEEDS/picture-ico/"; cp "$PICS"/*.jp2 "$PICS"/*.j2k "$SEEDS/picture-jp2/"
cp "$PICS"/*.pcx "$SEEDS/picture-pcx/"; cp "$PICS"/*.tga "$SEEDS/picture-tga/"
cp "$PICS"/*.webp "$SEEDS/picture-webp/"; cp "$PICS"/*.ppm "$PICS"/*.pgm "$PICS"/*.pbm "$SEEDS/picture-pnm/"
# The pictures kept as tests are seeds too: those refused, those whose
# extras once cost seconds and gigabytes, and the plain ones a few bytes
# make large: their neighbours matter.
for f in "$ROOT"/tests/imaging/pictures/refused/* "$ROOT"/tests/imaging/pictures/bounded/* \
         "$ROOT"/tests/imaging/pictures/plain/*; do
  case "$f" in
    *.png) cp "$f" "$SEEDS/picture-png/" ;; *.jpg) cp "$f" "$SEEDS/picture-jpeg/" ;;
    *.gif) cp "$f" "$SEEDS/picture-gif/" ;; *.bmp) cp "$f" "$SEEDS/picture-bmp/" ;;
    *.tif) cp "$f" "$SEEDS/picture-tiff/" ;; *.psd) cp "$f" "$SEEDS/picture-psd/" ;;
    *.ico) cp "$f" "$SEEDS/picture-ico/" ;; *.jp2|*.j2k) cp "$f" "$SEEDS/picture-jp2/" ;;
    *.pcx) cp "$f" "$SEEDS/picture-pcx/" ;; *.tga) cp "$f" "$SEEDS/picture-tga/" ;;
    *.webp) cp "$f" "$SEEDS/picture-webp/" ;; *.ppm|*.pgm|*.pbm) cp "$f" "$SEEDS/picture-pnm/" ;;
  esac
done
# Packages and blobs: the generated test avatars, the same with textures the
# stand-in decoder of the fuzz targets reads, and blobs written from them.
# Scripts and models: those of the generated avatars and of the sample avatar.
python3 -B "$ROOT/tools/avatar-kit/avatar_kit.py" test-avatars "$SEEDS/package"
PYTHONPATH="$ROOT/tools/avatar-kit" python3 -B - "$SEEDS" "$ROOT/assets/sample.avatar" <<'PY'
import sys
from avatarkit.blob import build_blob
from avatarkit.package import build_package, parse_package
from avatarkit.sample import MINIMAL_SCRIPT, sample_description, sample_entries, sample_model
out, sample = sys.argv[1], sys.argv[2]
for textures in (1, 2, 3):
    entries = [(n, b"PIC\x03\x02" if n.endswith(".png") else b) for n, b in
               sample_entries(MINIMAL_SCRIPT, textures, description=textures == 3)]
    open(f"{out}/package/pic-{textures}.avatar", "wb").write(build_package(entries))
    parts = [(n, 4, 3, bytes(range(48))) for n, _ in entries if n.endswith(".png")]
    description = sample_description("live.ai") if textures == 3 else b""
    open(f"{out}/blob/blob-{textures}.bin", "wb").write(
        build_blob(sample_model(textures), description, MINIMAL_SCRIPT, parts))
    open(f"{out}/model/model-{textures}.faf", "wb").write(sample_model(textures))
open(f"{out}/script/minimal.ai", "wb").write(MINIMAL_SCRIPT)
for i, (name, _, _, data) in enumerate(parse_package(open(sample, "rb").read())):
    if name.lower().endswith(".ai"):
        open(f"{out}/script/sample-{i}.ai", "wb").write(data)
    elif name.lower().endswith(".faf"):
        open(f"{out}/model/sample-{i}.faf", "wb").write(data)
# Parameter lists: a few byte strings; the target builds lists from any bytes.
# The last: four rounds set 300 times each of one key-3 entry with a name of
# 4088 bytes (queueing past the bound), then camera bytes of 38448 (a
# 178 x 144 4:2:0 frame).
queue = (b"\x80\x02\x01\x03\x01\xf0" + b"n" * 4088 + b"\x00" * 4) * 4 + (38448).to_bytes(4, "little")
for i, seed in enumerate([b"\x00\x05\x02\x05\x00" * 4, b"\x01\x02\x04\x08\x01\x18\x02", bytes(range(64)), queue]):
    open(f"{out}/params/seed-{i}", "wb").write(seed)
PY
cp "$SEEDS"/model/* "$SEEDS/warp/"
# Handles: a few runs of steps (the target reads any bytes as steps).
printf '\x00\x01\x03\x00\x05\x05\x06\x09\x07\x01' >"$SEEDS/handles/seed-0"
printf '\x00\x00\x00\x09\x00\x01\x00\x08\x00\x00\x08\x01\x00\x00\x08\x02\x03' >"$SEEDS/handles/seed-1"
printf '\x02\x00\x01\x07\x00\x00\x02\x04\x01\x02\x07\x00\x00\x06' >"$SEEDS/handles/seed-2"

run_one() {
  local run="$1" target options
  case "$run" in
    package) target=avatar_package_fuzz ;;
    blob) target=avatar_blob_fuzz ;;
    picture-*) target=picture_decode_fuzz ;;
    script) target=script_loader_fuzz ;;
    model) target=model_reader_fuzz ;;
    params) target=parameter_list_fuzz ;;
    warp) target=warp_data_fuzz ;;
    handles) target=handle_fuzz ;;
    *) echo "unknown run $run" >&2; return 2 ;;
  esac
  # Pictures: a slow unit is anything over 2 s, a blow-up anything over 1 GB.
  case "$run" in
    picture-*) options=(-timeout=2 -rss_limit_mb=1024 -max_len=4096) ;;
    *) options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536) ;;
  esac
  mkdir -p "$OUT/corpus/$run" "$OUT/artifacts/$run"
  # Fork mode keeps fuzzing past a slow unit or a blow-up and keeps each as
  # an artifact (a shared, loaded machine makes the odd unit slow for
  # reasons of its own: replay artifacts in a plain build before believing
  # them). Crashes stop the run.
  local status=0 start=$SECONDS
  touch "$OUT/logs/$run.log.start"
  # Freed memory stays with the process: returning it to the system stalls
  # for seconds at a time on a busy machine and reads as a slow unit.
  ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}" \
  "$OUT/cmake/fuzz/$target" -fork=1 -ignore_timeouts=1 -ignore_ooms=1 -max_total_time="$SECS" \
      "${options[@]}" -artifact_prefix="$OUT/artifacts/$run/" "$OUT/corpus/$run" "$SEEDS/$run" \
      >"$OUT/logs/$run.log" 2>&1 || status=$?
  local execs artifacts
  execs=$(grep -oE '^#[0-9]+' "$OUT/logs/$run.log" | tail -1 | tr -d '#' || true)
  artifacts=$(find "$OUT/artifacts/$run" -type f -newer "$OUT/logs/$run.log.start" -printf '%f\n' | cut -d- -f1 |
              sort | uniq -c | awk '{printf "%s%s=%s", sep, $2, $1; sep=","}')
  echo "$run seconds=$((SECONDS - start)) executions=${execs:-?} artifacts=${artifacts:-none} status=$status" |
    tee -a "$OUT/summary.txt"
  return $status
}

echo "== fuzz: ${RUNS[*]} for ${SECS}s each, $JOBS at a time"
status=0
running=0
for run in "${RUNS[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$run" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit $status

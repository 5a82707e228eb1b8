#!/usr/bin/env bash
# Builds the avatar package and blob fuzzers (clang libFuzzer with ASan and
# UBSan) and runs each for a while. Not part of CI.
#   scripts/fuzz.sh [seconds per target, default 120]
# Corpora persist in build-fuzz/corpus/<target>; crashes land in build-fuzz/.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="${FUZZ_OUT:-$ROOT/build-fuzz}"
SECS="${1:-120}"
CXX="${FUZZ_CXX:-clang++-14}"
mkdir -p "$OUT/seeds/package" "$OUT/seeds/blob" "$OUT/corpus/package" "$OUT/corpus/blob"

SOURCES=(
  "$ROOT"/src/avatar/avatar_package.cpp "$ROOT"/src/avatar/avatar_blob.cpp "$ROOT"/src/avatar/avatar_assets.cpp
  "$ROOT"/src/imaging/memory_block.cpp "$ROOT"/src/imaging/planar_image.cpp
)
FLAGS=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$ROOT/include" -I"$ROOT/src" -I"$ROOT/fuzz")
for target in package blob; do
  "$CXX" "${FLAGS[@]}" "$ROOT/fuzz/avatar_${target}_fuzz.cpp" "${SOURCES[@]}" -ltinyxml -o "$OUT/avatar_${target}_fuzz"
done

# Seeds: the generated test avatars, the same with textures the fuzz decoder
# reads, and blobs written from them.
python3 -B "$ROOT/tools/avatar-kit/avatar_kit.py" test-avatars "$OUT/seeds/package"
PYTHONPATH="$ROOT/tools/avatar-kit" python3 -B - "$OUT/seeds" <<'PY'
import sys
from avatarkit.blob import build_blob
from avatarkit.package import build_package
from avatarkit.sample import MINIMAL_SCRIPT, sample_description, sample_entries, sample_model
out = sys.argv[1]
for textures in (1, 2, 3):
    entries = [(n, b"PIC\x03\x02" if n.endswith(".png") else b) for n, b in
               sample_entries(MINIMAL_SCRIPT, textures, description=textures == 3)]
    open(f"{out}/package/pic-{textures}.avatar", "wb").write(build_package(entries))
    parts = [(n, 4, 3, bytes(range(48))) for n, _ in entries if n.endswith(".png")]
    description = sample_description("live.ai") if textures == 3 else b""
    open(f"{out}/blob/blob-{textures}.bin", "wb").write(
        build_blob(sample_model(textures), description, MINIMAL_SCRIPT, parts))
PY

cd "$OUT"
status=0
for target in package blob; do
  echo "== avatar_${target}_fuzz for ${SECS}s"
  "./avatar_${target}_fuzz" -max_total_time="$SECS" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 "corpus/$target" "seeds/$target" || status=1
done
exit $status

#!/bin/sh
# Rebuilds assets/sample.avatar from the sources in this folder.
#   assets/sample-avatar/build.sh [BUILD_DIR]   (default: build)
# Needs python3 and the zelk-asm program (built here when missing).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
if [ ! -x "$build/tools/zelk-asm/zelk-asm" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target zelk-asm
fi
python3 -B "$root/assets/sample-avatar/build.py" --zelk-asm "$build/tools/zelk-asm/zelk-asm" \
  --out "$root/assets/sample.avatar"

#!/bin/sh
# Builds an avatar package from the sources in this folder.
#   build.sh [-o OUT.avatar] [--repo DIR] [BUILD_DIR]
# OUT: the package to write; by default assets/sample.avatar for the
#   repository's own sample, and FOLDER.avatar in the current directory for
#   a copy of this folder (FOLDER: the copy's name).
# DIR: a voxavatar checkout, for its avatar kit (tools/avatar-kit) and the
#   zelk-asm program; by default the checkout this folder lies in.
# BUILD_DIR: where zelk-asm is built (when missing); by default DIR/build.
# Needs python3, and cmake and a C++ compiler to build zelk-asm.
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=
repo=
build=
while [ $# -gt 0 ]; do
  case $1 in
    -o|--out) out=$2; shift 2 ;;
    --repo) repo=$2; shift 2 ;;
    -h|--help) sed -n '2,10s/^# \{0,1\}//p' "$0"; exit 0 ;;
    -*) echo "build.sh: unknown option $1 (see build.sh --help)" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
if [ -z "$repo" ]; then
  repo=$(cd "$here/../.." && pwd)
  if [ ! -d "$repo/tools/avatar-kit/avatarkit" ]; then
    echo "build.sh: $here is not inside a voxavatar checkout; name one with --repo PATH" >&2
    exit 2
  fi
fi
repo=$(cd "$repo" && pwd)
if [ ! -d "$repo/tools/avatar-kit/avatarkit" ] || [ ! -f "$repo/tools/zelk-asm/CMakeLists.txt" ]; then
  echo "build.sh: $repo is no voxavatar checkout (no tools/avatar-kit, tools/zelk-asm)" >&2
  exit 2
fi
build=${build:-$repo/build}
if [ -z "$out" ]; then
  if [ "$here" = "$repo/assets/sample-avatar" ]; then
    out=$repo/assets/sample.avatar
  else
    out=$(basename "$here").avatar
  fi
fi
if [ ! -x "$build/tools/zelk-asm/zelk-asm" ]; then
  cmake -S "$repo" -B "$build" >/dev/null
  cmake --build "$build" --target zelk-asm
fi
python3 -B "$here/build.py" --repo "$repo" --zelk-asm "$build/tools/zelk-asm/zelk-asm" --out "$out"
echo "build.sh: wrote $out"

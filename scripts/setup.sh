#!/usr/bin/env bash
# Installs what the build and tests need on a Debian 12 machine (as root);
# packages already there are left alone. Sourced by the other scripts.
set -euo pipefail

VOX_PACKAGES=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  libmagick++-6.q16-dev libtinyxml-dev fonts-dejavu-core sox asterisk-core-sounds-en-wav flite python3 ffmpeg)
# Only scripts/fuzz.sh (not CI) needs these: clang with libFuzzer.
VOX_FUZZ_PACKAGES=(clang-14 libclang-rt-14-dev)
# Only for authoring tools outside the build and tests:
# tools/render-avatar/contact-sheet.sh (convert, montage).
VOX_TOOL_PACKAGES=(imagemagick)
# Only the benchmarks (not CI, not the library) use these: the peers measured
# beside the renderer (llvmpipe through OSMesa) and the frame conversions
# (libyuv). Install with: source scripts/setup.sh; vox_install "${VOX_BENCH_PACKAGES[@]}"
VOX_BENCH_PACKAGES=(libosmesa6-dev libyuv-dev)

vox_missing_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

vox_install() {
  local missing
  missing=$(vox_missing_packages "$@")
  if [ -n "$missing" ]; then
    echo "installing: $missing"
    local sudo=""
    if [ "$(id -u)" != "0" ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
  fi
}

# Parallel build and test jobs: JOBS from the environment, else every core.
vox_jobs() {
  if [ -n "${JOBS:-}" ]; then
    if ! [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
      echo "JOBS must be a positive number, not '$JOBS'" >&2
      return 1
    fi
    echo "$JOBS"
  else
    nproc 2>/dev/null || echo 2
  fi
}

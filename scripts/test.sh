#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine if needed, builds, and runs the whole test
# suite twice: an optimised build, then the unit tests under AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/test.sh           (no arguments; settings are variables, e.g. JOBS=4 scripts/test.sh)

Installs the Debian packages the build needs when some are missing (as root,
or through sudo), builds the release tree build/ and runs the whole CTest
suite there, then builds the unit tests with AddressSanitizer and
UndefinedBehaviorSanitizer (build-asan/) and the tests whose code runs on
several threads with ThreadSanitizer (build-tsan/) and runs them. Stops
with a non-zero exit at the first build or test that fails; a build that
prints a compiler or linker warning fails too.

Takes about 30 minutes on 8 cores from a fresh clone, most of it compiling
the three trees; a second run compiles only what changed.

Variables:
  JOBS=N                  build and test jobs (default: every core)
  VOX_APT_LOCK_TIMEOUT=S  seconds to wait for another package manager run to
                          let go of apt's lock (default 600)
EOF
}
cd "$(dirname "$0")/.."
source scripts/setup.sh
vox_no_arguments test "$@"
vox_install "${VOX_PACKAGES[@]}"

JOBS=$(vox_jobs)
export CTEST_OUTPUT_ON_FAILURE=1

# Builds (cmake --build with the arguments given) and fails when the
# compiler or linker warned, so that a new warning is seen rather than lost
# in the build's output. Not -Werror: the flags stay those of
# scripts/demo.sh's tree, which is then not compiled twice.
build_without_warnings() {
  local log
  log=$(mktemp)
  if ! cmake --build "$@" 2>&1 | tee "$log"; then
    rm -f "$log"
    return 1
  fi
  if grep -q "warning:" "$log"; then
    echo "== the build warned (the test command allows no warning):" >&2
    grep "warning:" "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

echo "== build (release)"
# The tree scripts/demo.sh builds too, with the same options (scripts/setup.sh).
vox_configure_release
build_without_warnings build -j "$JOBS"
echo "== tests (release)"
(cd build && ctest -j "$JOBS" --timeout 600)

echo "== build (address + undefined sanitizers)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_DEBUG_INFO=OFF -DVOX_SANITIZE=ON \
  -DVOX_BUILD_BENCH=OFF >/dev/null
build_without_warnings build-asan -j "$JOBS" --target vox_unit_tests
echo "== tests (sanitizers)"
# intercept_tls_get_addr=0: the leak checker misreads glibc's dynamic TLS
# blocks for some memory layouts and crashes at exit in processes that load
# the image library's coder modules (a known sanitizer-runtime fault).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Each unit suite runs whole in one process (label "suite": the same cases
# as "unit", without a sanitized process start per case).
(cd build-asan && ctest -j "$JOBS" --timeout 900 -L suite)

# ThreadSanitizer on the cases whose code runs on several threads: each
# carries the label "threads" where it is defined (VOX_TEST_LABEL,
# support/test_labels.h). This configuration compiles only the test files
# holding such cases, into the programs of target vox_tests_threads.
echo "== build (thread sanitizer)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOX_TSAN=ON -DVOX_BUILD_BENCH=OFF >/dev/null
build_without_warnings build-tsan -j "$JOBS" --target vox_tests_threads
echo "== tests (thread sanitizer)"
# history_size=7: the longest history of accesses the sanitizer keeps, so
# that the earlier access of a report keeps its stack on a busy machine.
TSAN_BASE=halt_on_error=1:second_deadlock_stack=1:history_size=7
# The engine's memory functions under the image library first, with no
# suppressions at all: no entry for the library may hide a race there.
(cd build-tsan && TSAN_OPTIONS=$TSAN_BASE ctest -j "$JOBS" --timeout 900 --no-tests=error -L threads -R '^LibraryMemoryHooks\.')
# The image library's locks are OpenMP locks, which ThreadSanitizer does not
# see; tests/tsan.supp has it ignore the library's own calls of the C
# library, which that leaves looking like races.
export TSAN_OPTIONS=$TSAN_BASE:suppressions=$PWD/tests/tsan.supp
(cd build-tsan && ctest -j "$JOBS" --timeout 900 -L threads)

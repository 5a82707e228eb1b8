#!/usr/bin/env bash
# Measures how a build answers picture files: one process per file (so each
# peak is that picture's alone), BENCH under /usr/bin/time -v, one TSV row
# a file:
#   tools/picture-answers.sh BENCH OUT.tsv FILE_OR_DIR...
#   FOLLOW=PICTURE tools/picture-answers.sh BENCH OUT.tsv FILE_OR_DIR...
# BENCH is a bench_image_handle_file binary (it prints "FILE: status S,
# W x H, pixels HASH, T s wall, library memory N"). Directories are walked
# recursively, files taken in byte order of their paths. Columns: path,
# status (the koCreateImageCtx code; "exit N" or "signal N" when the bench
# gave no answer), WxH, pixel hash, wall seconds of the call, maximum
# resident size of the process in MiB, the image library's memory in use
# after the load in bytes ("-" from a bench that does not print it). With
# FOLLOW, each process loads PICTURE right after the file, and three more
# columns give PICTURE's status, pixel hash and the library's memory after
# it: a load must not change what the next one answers. Comment lines (#)
# give the bench and the load average at the start and the end. Files run
# one after another: run nothing heavy beside it when the times matter.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
if [ $# -lt 3 ]; then
  echo "usage: $0 BENCH OUT.tsv FILE_OR_DIR... (see --help)" >&2
  exit 2
fi
BENCH=$1
OUT=$2
shift 2
FOLLOW=${FOLLOW:-}
[ -x "$BENCH" ] || { echo "picture-answers: $BENCH is not an executable" >&2; exit 2; }
[ -z "$FOLLOW" ] || [ -f "$FOLLOW" ] || { echo "picture-answers: no such file: $FOLLOW" >&2; exit 2; }
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "picture-answers: needs $TIME (Debian package time)" >&2; exit 2; }
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

# "FILE: status S, W x H, pixels HASH, T s wall[, library memory N]"; the
# file name may hold ": ", so the fields are read from the end of the line.
ANSWER=':\ status\ (-?[0-9]+),\ ([0-9]+)\ x\ ([0-9]+),\ pixels\ ([0-9a-f]+),\ ([0-9.]+)\ s\ wall(,\ library\ memory\ ([0-9]+))?$'

{
  printf '# bench: %s; load average at start: %s\n' "$BENCH" "$(cut -d' ' -f1-3 /proc/loadavg)"
  [ -z "$FOLLOW" ] || printf '# each file followed in its process by %s\n' "$FOLLOW"
  printf 'path\tstatus\tsize\thash\twall_s\tmax_rss_mib\tlibrary_memory'
  [ -z "$FOLLOW" ] || printf '\tnext_status\tnext_hash\tnext_library_memory'
  printf '\n'
} >"$OUT"
for target in "$@"; do
  [ -e "$target" ] || { echo "picture-answers: no such file: $target" >&2; exit 2; }
done
find "$@" -type f -print0 | LC_ALL=C sort -z -u | while IFS= read -r -d '' file; do
  rc=0
  answer=$("$TIME" -v -o "$LOG" "$BENCH" "$file" ${FOLLOW:+"$FOLLOW"} 2>/dev/null) || rc=$?
  rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$LOG")
  rss=$(awk -v kb="${rss_kb:-0}" 'BEGIN { printf "%.1f", kb / 1024 }')
  first=$(printf '%s\n' "$answer" | sed -n 1p)
  if [[ "$first" =~ $ANSWER ]]; then
    printf '%s\t%s\t%sx%s\t%s\t%s\t%s\t%s' "$file" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" \
      "${BASH_REMATCH[4]}" "${BASH_REMATCH[5]}" "$rss" "${BASH_REMATCH[7]:--}" >>"$OUT"
  else
    status="exit $rc"
    signal=$(sed -n 's/^Command terminated by signal \([0-9]*\)/\1/p' "$LOG")
    [ -z "$signal" ] || status="signal $signal"
    printf '%s\t%s\t-\t-\t-\t%s\t-' "$file" "$status" "$rss" >>"$OUT"
  fi
  if [ -n "$FOLLOW" ]; then
    next=$(printf '%s\n' "$answer" | sed -n 2p)
    if [[ "$next" =~ $ANSWER ]]; then
      printf '\t%s\t%s\t%s' "${BASH_REMATCH[1]}" "${BASH_REMATCH[4]}" "${BASH_REMATCH[7]:--}" >>"$OUT"
    else
      printf '\t-\t-\t-' >>"$OUT"
    fi
  fi
  printf '\n' >>"$OUT"
done
printf '# load average at end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT"

#!/usr/bin/env bash
# Proves the README's test command on a brand-new Debian 12 machine: builds a
# minimal Debian 12 root with debootstrap, from the package archive this
# machine's apt sources already name, puts a fresh clone of the committed
# HEAD into it and runs `bash scripts/test.sh` there under chroot.
#
# Slow (it downloads and builds everything) and not part of CI. Run it, as
# root, before resolving any change to scripts/setup.sh or to the outside
# data the tests read.
#
#   scripts/fresh-check.sh
#
# Environment: JOBS (build jobs inside, default all cores), MIRROR (the
# archive, default: the first one the apt sources name for bookworm),
# FRESH_DIR (where the root is made, default a new folder under /var/tmp),
# KEEP=1 (keep the root afterwards for a look inside). Takes longer than
# scripts/test.sh (about 30 minutes on 8 cores): it downloads the root and
# every package first.
set -euo pipefail
case "${1:-}" in
  -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
if [ $# -gt 0 ]; then
  echo "fresh-check: unknown argument '$1'; it takes none (see scripts/fresh-check.sh --help)" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
REPO=$(pwd)

if [ "$(id -u)" != "0" ]; then
  echo "fresh-check: needs root (debootstrap, mount, chroot)" >&2
  exit 2
fi
source scripts/setup.sh
vox_install debootstrap git

SUITE=bookworm

# The first archive the apt sources name for the suite: one-line sources
# ("deb [options] URI SUITE ...") and deb822 files ("URIs:" and "Suites:").
apt_source_mirror() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v suite="$SUITE" '$1 == "deb" {
        i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v suite="$SUITE" '
      function flush() { if (uri != "" && found && enabled && binary) { print uri; exit } uri = ""; found = 0; enabled = 1; binary = 0 }
      BEGIN { enabled = 1 }
      /^[ \t]*$/ { flush(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") binary = 1 }
      tolower($1) == "uris:" { uri = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i == suite) found = 1 }
      tolower($1) == "enabled:" && tolower($2) == "no" { enabled = 0 }
      END { flush() }' "$f"
  done
}

# Every line read (awk, not head): a writer cut off by a closed pipe would
# end the script under pipefail when several sources name the suite.
MIRROR=${MIRROR:-$(apt_source_mirror | awk 'NR == 1')}
if [ -z "$MIRROR" ]; then
  echo "fresh-check: no apt source names $SUITE; set MIRROR" >&2
  exit 2
fi
HEAD_COMMIT=$(git -C "$REPO" rev-parse HEAD)
if [ -n "$(git -C "$REPO" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-check: note: uncommitted changes are not part of the check (a fresh clone of $HEAD_COMMIT is)"
fi

WORK=${FRESH_DIR:-$(mktemp -d /var/tmp/vox-fresh.XXXXXX)}
ROOT=$WORK/root
mkdir -p "$ROOT"

# Mount points inside the root, innermost last; unmounted in reverse order.
MOUNTS=()
mounted_below_root() { awk -v root="$ROOT/" 'index($2, root) == 1 { print $2 }' /proc/mounts; }
cleanup() {
  local status=$?
  set +e
  local i
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    umount -R "${MOUNTS[$i]}" 2>/dev/null || umount -R -l "${MOUNTS[$i]}"
  done
  # Whatever else is left below the root (a failed debootstrap leaves its own), deepest first.
  local m
  for m in $(mounted_below_root | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  if [ -n "$(mounted_below_root)" ]; then
    # Never delete through a mount that is still there: it would reach the host's /dev or /sys.
    echo "fresh-check: still mounted, $WORK left in place:" >&2
    mounted_below_root >&2
  elif [ "${KEEP:-0}" = "1" ]; then
    echo "fresh-check: root kept in $ROOT"
  else
    rm -rf --one-file-system "$WORK"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

START=$(date +%s)
elapsed() { local s=$(( $(date +%s) - START )); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

echo "== debootstrap $SUITE (minbase) from $MIRROR into $ROOT"
debootstrap --variant=minbase "$SUITE" "$ROOT" "$MIRROR" > "$WORK/debootstrap.log" 2>&1 || {
  tail -n 30 "$WORK/debootstrap.log" >&2
  echo "fresh-check: debootstrap failed (log above)" >&2
  exit 1
}
echo "   done after $(elapsed)"

# What a new machine's installer leaves: the archive with its updates, name
# resolution. Package scripts must not start services in the chroot.
printf 'deb %s %s main\ndeb %s %s-updates main\n' "$MIRROR" "$SUITE" "$MIRROR" "$SUITE" > "$ROOT/etc/apt/sources.list"
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' > "$ROOT/usr/sbin/policy-rc.d"
chmod 755 "$ROOT/usr/sbin/policy-rc.d"

echo "== fresh clone of $HEAD_COMMIT"
git clone --quiet --no-checkout "$REPO" "$ROOT/root/voxavatar"
git -C "$ROOT/root/voxavatar" checkout --quiet --detach "$HEAD_COMMIT"
# The clone's origin is a path that does not exist inside the root.
git -C "$ROOT/root/voxavatar" remote remove origin

mount -t proc proc "$ROOT/proc"
MOUNTS+=("$ROOT/proc")
mount --rbind /sys "$ROOT/sys"
mount --make-rslave "$ROOT/sys"
MOUNTS+=("$ROOT/sys")
mount --rbind /dev "$ROOT/dev"
mount --make-rslave "$ROOT/dev"
MOUNTS+=("$ROOT/dev")

echo "== bash scripts/test.sh inside (JOBS=${JOBS:-all cores})"
status=0
chroot "$ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin ${JOBS:+JOBS=$JOBS} \
  bash -c 'cd /root/voxavatar && bash scripts/test.sh' || status=$?
if [ $status -eq 0 ]; then
  echo "fresh-check: PASSED on a fresh $SUITE root ($HEAD_COMMIT) in $(elapsed)"
else
  echo "fresh-check: FAILED with status $status after $(elapsed)" >&2
fi
exit $status

#!/bin/sh
# The installed tree as a host outside the project meets it.
#   check_install.sh stage CMAKE BUILD_DIR STAGE
#       cmake --install into STAGE, then what a host finds there: the library
#       with its soname links, header, pkg-config file, CMake package, example
#       host (runnable without a library path), manual pages listing every
#       function of the header, sample avatar, licence and notices.
#   check_install.sh pkg-config CC STAGE WORK
#   check_install.sh find-package CMAKE STAGE WORK
#       build install_host.c against STAGE that way and run it on the
#       installed sample avatar.
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
tool=$2
stage=$3
status=0
fail() { echo "FAIL: $*"; status=1; }
# show COMMAND...: prints the command, then runs it.
show() { echo "+ $*"; "$@"; }
# The one file of that name under the stage (empty when none).
found() { find "$stage" -name "$1" | head -n 1; }

case $mode in
stage)
  build=$3
  stage=$4
  rm -rf "$stage"
  echo "+ $tool --install $build --prefix $stage"
  "$tool" --install "$build" --prefix "$stage" >"$stage.log" 2>&1 || { cat "$stage.log"; fail "cmake --install"; exit 1; }
  for name in libvoxavatar.so libvoxavatar.so.2 libvoxavatar.so.2.0.0 voxavatar.h voxavatar.pc \
              voxavatarConfig.cmake voxavatarConfigVersion.cmake voxavatarTargets.cmake ko_host \
              voxavatar.3 ko_host.1 LICENSE NOTICE sample.avatar; do
    [ -n "$(found "$name")" ] || fail "$name is not installed"
  done
  lib=$(found libvoxavatar.so.2.0.0)
  [ "$(readlink "$(dirname "$lib")/libvoxavatar.so.2")" = libvoxavatar.so.2.0.0 ] || fail "libvoxavatar.so.2 is no link to the library"
  [ "$(readlink "$(dirname "$lib")/libvoxavatar.so")" = libvoxavatar.so.2 ] || fail "libvoxavatar.so is no link to the soname"
  if command -v readelf >/dev/null 2>&1; then
    readelf -d "$lib" | grep -q 'SONAME.*\[libvoxavatar\.so\.2\]' || fail "the library's soname is not libvoxavatar.so.2"
  fi
  [ -f "$stage/share/doc/voxavatar/LICENSE" ] && [ -f "$stage/share/doc/voxavatar/NOTICE" ] ||
    fail "LICENSE and NOTICE are not in share/doc/voxavatar"
  env -u LD_LIBRARY_PATH "$(found ko_host)" --help >"$stage.help" 2>&1 || { cat "$stage.help"; fail "the installed ko_host does not run"; }
  # Every function the header declares has its line in the manual page.
  functions=$(sed -n 's/^KO_API [^(]* \(ko[A-Za-z]*\)(.*/\1/p' "$(found voxavatar.h)")
  [ "$(echo "$functions" | wc -l)" -eq 16 ] || fail "the header does not declare sixteen functions"
  for f in $functions; do
    grep -q "$f(" "$(found voxavatar.3)" || fail "voxavatar(3) does not list $f"
  done
  if command -v groff >/dev/null 2>&1; then
    for page in voxavatar.3 ko_host.1; do
      warnings=$(groff -man -Tutf8 -ww -z "$(found "$page")" 2>&1)
      [ -z "$warnings" ] || fail "$page: $warnings"
    done
  fi
  [ $status -eq 0 ] && { echo "installed:"; (cd "$stage" && find . -type f -o -type l | sort); }
  ;;
pkg-config)
  work=$4
  rm -rf "$work/pkg-config" && mkdir -p "$work/pkg-config"
  # Only the staged package, none of the machine's.
  PKG_CONFIG_LIBDIR=$(dirname "$(found voxavatar.pc)")
  export PKG_CONFIG_LIBDIR
  unset PKG_CONFIG_PATH
  flags=$(pkg-config --cflags --libs voxavatar) || { fail "pkg-config does not find voxavatar"; exit 1; }
  libdir=$(pkg-config --variable=libdir voxavatar)
  # The README's line as it stands (its second form, with the rpath a
  # prefix outside the loader's path needs) and nothing more; then the same
  # source under strict C99 warnings.
  # shellcheck disable=SC2086  # the flags are words
  show "$tool" "$here/install_host.c" $flags "-Wl,-rpath,$libdir" -o "$work/pkg-config/install_host" ||
    fail "the host does not build with the README's pkg-config line"
  # shellcheck disable=SC2086
  show "$tool" -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only "$here/install_host.c" $flags ||
    fail "the host is not warning-free C99"
  [ $status -eq 0 ] && { show "$work/pkg-config/install_host" "$(found sample.avatar)" || fail "the host failed"; }
  ;;
find-package)
  work=$4
  rm -rf "$work/find-package" && mkdir -p "$work"
  log=$work/find-package.log
  echo "+ $tool -S $here -B $work/find-package -DCMAKE_PREFIX_PATH=$stage -DCMAKE_BUILD_TYPE=Release"
  "$tool" -S "$here" -B "$work/find-package" -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
    { cat "$log"; fail "find_package(voxavatar) fails"; exit 1; }
  echo "+ $tool --build $work/find-package"
  "$tool" --build "$work/find-package" >>"$log" 2>&1 || { cat "$log"; fail "the host does not build through find_package"; exit 1; }
  show "$work/find-package/install_host" "$(found sample.avatar)" || fail "the host failed"
  ;;
*)
  echo "usage: check_install.sh stage|pkg-config|find-package ..." >&2
  exit 2
  ;;
esac
[ $status -eq 0 ] && echo "install check ($mode) passed"
exit $status

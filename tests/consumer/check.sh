#!/usr/bin/env bash
# Installs a build of the library into a temp prefix, as a host developer
# would, checks what it holds, and builds the consumer project against it with
# one CMake command, then runs it: natively, or under Wine for the DLL. The
# native package is also used through pkg-config.
#
#   check.sh native BUILD
#   check.sh win32 BUILD TOOLCHAIN-FILE WINE-RUN [CLANG LLD-LINK]
#
# With clang and lld-link, a host as Visual C++ builds one is linked against
# the same import library and run too.
set -euo pipefail
kind=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "consumer: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
config=(-DCMAKE_PREFIX_PATH="$prefix")
if [ "$kind" = win32 ]; then
  for file in bin/KORVELLIB.dll lib/KORVELLIB.lib lib/korvellib.def include/korvel.h; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  config+=(-DCMAKE_TOOLCHAIN_FILE="$3")
else
  lib=$(find "$prefix" -name libkorvel.so)
  [ -n "$lib" ] || fail "libkorvel.so is not installed"
  soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = libkorvel.so.1 ] || fail "soname '$soname'"
  [ -e "$(dirname "$lib")/$soname" ] || fail "no $soname beside libkorvel.so"
  [ -f "$prefix/include/korvel.h" ] || fail "include/korvel.h is not installed"
  # The installed programs run from the prefix.
  [ "$("$prefix/bin/korvel" message 401)" = "Registration successful!" ] ||
    fail "installed korvel: $("$prefix/bin/korvel" message 401 2>&1)"
  "$prefix/bin/korvel-line" --help >/dev/null || fail "installed korvel-line does not run"
fi

cmake -S "$here" -B "$work/build" -G Ninja "${config[@]}" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure against the package failed"; }
cmake --build "$work/build"

if [ "$kind" = win32 ]; then
  "$4" "$work/build/consumer.exe"
  if [ $# -ge 6 ]; then
    "$5" --target=i686-pc-windows-msvc -ffreestanding -Wall -Wextra -I"$prefix/include" \
      -c "$here/msvc_host.c" -o "$work/msvc_host.obj"
    "$6" /entry:Start /subsystem:console /nodefaultlib /out:"$work/build/msvc_host.exe" \
      "$work/msvc_host.obj" "$prefix/lib/KORVELLIB.lib"
    "$4" "$work/build/msvc_host.exe" || fail "the Visual C++ host answered $?"
  fi
else
  "$work/build/consumer" "$work/stamps.ini"
  # pkg-config, with the prefix's pkgconfig folder on its path.
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$lib")/pkgconfig
  flags=$(pkg-config --cflags --libs korvel) || fail "pkg-config knows no korvel"
  # shellcheck disable=SC2086  # the flags are words
  cc -Wall -Wextra -o "$work/consumer-pc" "$here/consumer.c" $flags
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir korvel) "$work/consumer-pc" "$work/stamps-pc.ini"
fi

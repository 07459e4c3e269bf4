#!/usr/bin/env bash
# Installs a build of the library into a temp prefix, as a host developer
# would, checks what it holds, and builds the consumer project against it with
# one CMake command, then runs it: natively, or under Wine for the DLLs. The
# native package is also used through pkg-config.
#
#   check.sh native BUILD
#   check.sh windows BUILD WINE-RUN [--msvc CLANG LLD-LINK] KIND:TOOLCHAIN-FILE...
#
# On Windows a consumer is built with each toolchain file against the one
# prefix, and must find the DLL of its KIND there: win32 KORVELLIB.dll, win64
# KORVELLIB64.dll. With clang and lld-link, a host as Visual C++ builds one
# is linked against the same import library and run too.
set -euo pipefail
kind=$1 build=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "consumer: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

if [ "$kind" = native ]; then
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
  cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "configure against the package failed"; }
  cmake --build "$work/build"
  "$work/build/consumer" "$work/stamps.ini"
  # pkg-config, with the prefix's pkgconfig folder on its path.
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$lib")/pkgconfig
  flags=$(pkg-config --cflags --libs korvel) || fail "pkg-config knows no korvel"
  # shellcheck disable=SC2086  # the flags are words
  cc -Wall -Wextra -o "$work/consumer-pc" "$here/consumer.c" $flags
  LD_LIBRARY_PATH=$(pkg-config --variable=libdir korvel) "$work/consumer-pc" "$work/stamps-pc.ini"
  exit 0
fi

wine_run=$3
shift 3
msvc=()
if [ "${1:-}" = --msvc ]; then
  msvc=("$2" "$3")
  shift 3
fi
ran=0
for build_kind in "$@"; do
  windows=${build_kind%%:*} toolchain=${build_kind#*:}
  case $windows in
    win32) dll=KORVELLIB def=korvellib target=i686-pc-windows-msvc ;;
    win64) dll=KORVELLIB64 def=korvellib64 target=x86_64-pc-windows-msvc ;;
    *) fail "no such kind of Windows: $windows" ;;
  esac
  for file in "bin/$dll.dll" "lib/$dll.lib" "lib/$def.def" include/korvel.h; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
  done
  out=$work/$windows
  cmake -S "$here" -B "$out" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    >"$work/configure.log" || { cat "$work/configure.log"; fail "$windows: configure against the package failed"; }
  cmake --build "$out"
  [ "$(cd "$out" && echo ./*.dll)" = "./$dll.dll" ] || fail "$windows: beside the consumer: $(cd "$out" && echo ./*.dll)"
  # wine-run answers 77 for a program its Wine cannot run (the x64 one
  # without 64-bit Wine): that kind is skipped, and the test with it when
  # every kind is.
  rc=0
  "$wine_run" "$out/consumer.exe" || rc=$?
  if [ $rc -eq 77 ]; then
    echo "consumer: $windows skipped"
    continue
  fi
  [ $rc -eq 0 ] || fail "$windows: the consumer answered $rc"
  ran=1
  if [ ${#msvc[@]} -gt 0 ]; then
    "${msvc[0]}" --target="$target" -ffreestanding -Wall -Wextra -I"$prefix/include" \
      -c "$here/msvc_host.c" -o "$out/msvc_host.obj"
    "${msvc[1]}" /entry:Start /subsystem:console /nodefaultlib /out:"$out/msvc_host.exe" \
      "$out/msvc_host.obj" "$prefix/lib/$dll.lib"
    "$wine_run" "$out/msvc_host.exe" || fail "$windows: the Visual C++ host answered $?"
  fi
done
[ $ran -eq 1 ] || exit 77

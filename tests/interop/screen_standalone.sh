#!/usr/bin/env bash
# The registration screen as a host developer builds it: the win32 build
# installed into a temp prefix as the kit, the kit's examples/registration-screen
# configured against it with one CMake command and the toolchain file beside
# it, and built; then the screen so built is driven under Wine (wine_screen.sh).
# usage: screen_standalone.sh BUILD KORVEL_LINE WINE_RUN SCREEN_DRIVER_EXE
set -uo pipefail
build=$1 line=$2 wine_run=$3 driver=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-screen.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; echo "FAILED: the install"; exit 1; }
sample=$work/prefix/examples/registration-screen
cmake -S "$sample" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$sample/mingw-i686.cmake" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; echo "FAILED: configuring the screen against the package"; exit 1; }
cmake --build "$work/build" >"$work/build.log" ||
  { cat "$work/build.log"; echo "FAILED: building the screen against the package"; exit 1; }
[ -f "$work/build/KORVELLIB.dll" ] || { echo "FAILED: no KORVELLIB.dll beside the screen"; exit 1; }
echo "ok: the screen builds against the installed package"
"$here/wine_screen.sh" "$line" "$wine_run" "$driver" "$work/build/registration-screen.exe"

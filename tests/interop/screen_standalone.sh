#!/usr/bin/env bash
# The registration screen as a host developer builds it: the win32 (or
# win64) build installed into a temp prefix as the kit, the kit's
# examples/registration-screen (the source's, for the win64 build, whose
# install carries no examples) configured against it with one CMake command
# and TOOLCHAIN (a name of a file beside the sample, or a path), and built;
# then the screen so built is driven under Wine (wine_screen.sh).
# usage: screen_standalone.sh BUILD TOOLCHAIN KORVEL_LINE WINE_RUN SCREEN_DRIVER_EXE
set -uo pipefail
build=$1 toolchain=$2 line=$3 wine_run=$4 driver=$5
"$wine_run" --can-run "$driver" || exit 77
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-screen.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  { cat "$work/install.log"; echo "FAILED: the install"; exit 1; }
sample=$work/prefix/examples/registration-screen
[ -d "$sample" ] || sample=$(cd "$here/../../examples/registration-screen" && pwd)
[ -f "$sample/$toolchain" ] && toolchain=$sample/$toolchain
cmake -S "$sample" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" ||
  { cat "$work/configure.log"; echo "FAILED: configuring the screen against the package"; exit 1; }
cmake --build "$work/build" >"$work/build.log" ||
  { cat "$work/build.log"; echo "FAILED: building the screen against the package"; exit 1; }
# KORVELLIB.dll, or KORVELLIB64.dll for the win64 build's screen.
compgen -G "$work/build/KORVELLIB*.dll" >/dev/null || { echo "FAILED: no KORVELLIB DLL beside the screen"; exit 1; }
echo "ok: the screen builds against the installed package"
"$here/wine_screen.sh" "$line" "$wine_run" "$driver" "$work/build/registration-screen.exe"

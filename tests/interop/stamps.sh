#!/usr/bin/env bash
# A stamp written by the DLL under Wine reads back in the native build from
# the same file, and the other way round; a write keeps the file's comments
# and other sections in either direction.
# usage: stamps.sh NATIVE_KORVEL WINE_RUN KORVEL_HOST_EXE
set -euo pipefail
native=$1 wine_run=$2 host=$3
"$wine_run" --can-run "$host" || exit 77
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unix=$work/shared.ini
windows="Z:${unix//\//\\}"
failed=0
check() {   # what expected got
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAILED: $1: expected '$2', got '$3'"; failed=1; fi
}

printf '; kept comment\r\n[Setup]\r\nPath=C:\\PRODUCT\r\n' >"$unix"
"$wine_run" "$host" stamp set "$windows" FromWindows "written by the DLL"
check "native reads the DLL's stamp" "written by the DLL" "$("$native" stamp get "$unix" FromWindows)"

"$native" stamp set "$unix" FromLinux "written natively"
check "the DLL reads the native stamp" "written natively" \
  "$("$wine_run" "$host" stamp get "$windows" FromLinux | tr -d '\r')"
check "the DLL still reads its own" "written by the DLL" \
  "$("$wine_run" "$host" stamp get "$windows" fromwindows | tr -d '\r')"

grep -q '^; kept comment' "$unix" && grep -q '^Path=C:\\PRODUCT' "$unix" || { echo "FAILED: comment or section lost"; cat "$unix"; failed=1; }
exit $failed

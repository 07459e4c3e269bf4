#!/usr/bin/env bash
# The NSIS example as a vendor builds it from the kit: the win32 build
# installed into a temp folder as the ZIP holds it, the example's
# KORVELLIB.INI leading to a korvel-service of the test's own, the installer
# made there by makensis and run silently under Wine from a batch file, the
# card's fields on its command line. It exits with the library's answer, 0;
# the kit's DLL and the book are in the install folder, and the service
# stored the card the installer wrote, read in text mode, byte for byte.
# usage: wine_nsis.sh WIN32-BUILD KORVEL_SERVICE WINE_RUN
set -uo pipefail
build=$1 service=$2 wine_run=$3
command -v makensis >/dev/null || { echo "skipped: makensis is not installed (./scripts/setup installs it)"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-nsis.XXXXXX")
trap 'stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"   # its check counts into $fail

cmake --install "$build" --prefix "$work/kit" --component korvel >"$work/install.log" ||
  { cat "$work/install.log"; echo "FAIL: the install"; exit 1; }
example=$work/kit/examples/nsis
start_service 0
printf '[Network modem]\r\nPort=1\r\n5551234=tcp:127.0.0.1:%s\r\n' "$port" >"$example/KORVELLIB.INI"
(cd "$example" && makensis -V2 register.nsi) >"$work/makensis.log" 2>&1 ||
  { cat "$work/makensis.log"; echo "FAIL: makensis"; exit 1; }

# As an administrator's script runs it: cmd passes the command line as it
# stands, with the quotes that keep a value's blanks.
winpath() { echo "Z:${1//\//\\}"; }
installed=$work/installed
printf '"%s" /S /NAME="Mary Sample" /COMPANY="Example Ltd" /SERIAL=ET-0001 /D=%s\r\nexit /b %%errorlevel%%\r\n' \
  "$(winpath "$example/example-setup.exe")" "$(winpath "$installed")" >"$work/setup.bat"
"$wine_run" cmd /c "$(winpath "$work/setup.bat")" >"$work/setup.out" 2>&1
check "the silent install exits with the answer 0" 0 $?
check "the kit's DLL is in the install folder" same "$(cmp -s "$work/kit/bin/KORVELLIB.dll" "$installed/KORVELLIB.dll" && echo same)"
check "the book beside it" same "$(cmp -s "$example/KORVELLIB.INI" "$installed/KORVELLIB.INI" && echo same)"
check "the card holds the fields" "$(printf 'Name: Mary Sample\r\nCompany: Example Ltd\r\nSerial number: ET-0001\r')" \
  "$(head -n 3 "$installed/REGCARD.TXT")"
check "one call, complete, of the serial number" "1|complete|081ET-0001" \
  "$(sql "SELECT count(*), outcome, customer FROM calls")"
"$service" cards --db "$work/service.db" --json | python3 -c '
import base64, json, sys
card = json.load(sys.stdin)["calls"][0].get("card_base64", "")
sys.stdout.buffer.write(base64.b64decode(card))' >"$work/stored"
sed 's/\r$//' "$installed/REGCARD.TXT" >"$work/text-mode"
check "the stored card is the card file in text mode" same "$(cmp -s "$work/stored" "$work/text-mode" && echo same)"

[ "$fail" -eq 0 ] || for f in "$work/setup.out" "$work/service.log" "$installed/REGCARD.TXT"; do
  echo "== $f"
  cat "$f"
done
exit $fail

#!/usr/bin/env bash
# KORVELLIB.dll under Wine registers a card through COM1 mapped to a pty, and
# a window procedure of the host that presses Abort during the dialing ends
# the transmission with 110 and the port closed.
# usage: wine_registration.sh KORVEL_LINE WINE_RUN KORVEL_HOST_EXE
set -uo pipefail
line=$1 wine_run=$2 host=$3
"$wine_run" --can-run "$host" || exit 77
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\n\x1aafter the end\r\n' >"$card"
windows_card="Z:${card//\//\\}"

start_line ok
KORVEL_WINE_COM1=$work/ok/com1 "$wine_run" "$host" transmit "$windows_card" 5551234 A12 1 >"$work/ok/host" 2>&1
check "the registration through the DLL answers 0" 0 $?
wait "$line_pid"
check "the stored card is the card in text mode" "$(printf 'Name: Mary Sample\nSerial: ET-0001\n' | od -c)" \
  "$(stored_card ok | od -c)"
check "the port was closed" yes "$(port_closed ok)"

# The host's timer fires 3 s into the transmission, while the modem dials.
start_line abort --answer-after 10000
KORVEL_WINE_COM1=$work/abort/com1 "$wine_run" "$host" transmit "$windows_card" 5551234 A12 1 3000 \
  >"$work/abort/host" 2>&1
check "Abort from the host's window answers 110" 110 $?
grep -q 'Aborting registration.' "$work/abort/host" || { echo "FAILED: no abort report"; cat "$work/abort/host"; failed=1; }
check "the port was closed after the abort" yes "$(port_closed abort)"
stop_line
exit $failed

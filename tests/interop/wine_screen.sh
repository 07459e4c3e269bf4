#!/usr/bin/env bash
# The registration screen under Wine against korvel-line on a pty mapped to
# COM1, driven by screen_driver.exe through its window's messages: Register
# stores the card in the service and the next start says "already
# registered"; Abort pressed during the dialing ends with 110 and the port
# closed.
# usage: wine_screen.sh KORVEL_LINE WINE_RUN SCREEN_DRIVER_EXE SCREEN_EXE
set -uo pipefail
line=$1 wine_run=$2 driver=$3 screen=$4
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
windows_screen="Z:${screen//\//\\}"

start_line register
KORVEL_WINE_COM1=$work/register/com1 "$wine_run" "$driver" "$windows_screen" register 2>&1 | tr -d '\r'
check "the screen's registration checks" 0 "${PIPESTATUS[0]}"
wait "$line_pid"
card=$(stored_card register | tr -d '\r')
for field in "Name: Mary Sample" "Company: Sample & Daughters" "Address: 1 Long Road" "Product: Korvel Writer 2" \
  "Serial number: ET-0001" "Processor: " "Drives: "; do
  case $card in
    *"$field"*) echo "ok: the stored card has '$field'" ;;
    *) echo "FAILED: the stored card lacks '$field'"; failed=1 ;;
  esac
done
check "the port was closed" yes "$(port_closed register)"

# The modem takes 10 s to answer: the dialing is under way when the driver
# sees its report and presses Abort.
start_line abort --answer-after 10000
KORVEL_WINE_COM1=$work/abort/com1 "$wine_run" "$driver" "$windows_screen" abort 2>&1 | tr -d '\r'
check "the screen's abort checks" 0 "${PIPESTATUS[0]}"
check "the port was closed after the abort" yes "$(port_closed abort)"
check "the service stored no card" "" "$(stored_card abort)"
stop_line
[ $failed -eq 0 ] || { echo "--- korvel-line's log of the abort"; cat "$work/abort/log"; }
exit $failed

#!/usr/bin/env bash
# The registration screen under Wine against korvel-line on a pty mapped to
# COM1, driven by screen_driver.exe through its window's messages: Register
# stores the card in the service and the next start says "already
# registered"; Abort pressed during the dialing ends with 110 and the port
# closed. Then the same screen, unchanged, with KORVELLIB.INI beside its
# DLL and no serial port at all: Register stores the card in a korvel-service
# (the one beside korvel-line) through the network modem.
# usage: wine_screen.sh KORVEL_LINE WINE_RUN SCREEN_DRIVER_EXE SCREEN_EXE
set -uo pipefail
line=$1 wine_run=$2 driver=$3 screen=$4
"$wine_run" --can-run "$driver" || exit 77
service=$(dirname "$line")/korvel-service
work=$(mktemp -d)
trap 'stop_line; declare -F stop_service >/dev/null && stop_service; rm -f "$(dirname "$screen")/KORVELLIB.INI"; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
failed_line=0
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
failed_line=$failed

source "$(dirname "$0")/service.sh"   # its check counts into $fail
start_service 0
printf '[Network modem]\r\nPort=1\r\n5551234=tcp:127.0.0.1:%s\r\n' "$port" >"$(dirname "$screen")/KORVELLIB.INI"
"$wine_run" "$driver" "$windows_screen" register 2>&1 | tr -d '\r'
check "the screen's registration checks over the network modem" 0 "${PIPESTATUS[0]}"
check "the service stored one complete call" "1|complete" "$(sql "SELECT count(*), outcome FROM calls")"
card=$(sql "SELECT text FROM cards" | tr -d '\r')
for field in "Name: Mary Sample" "Serial number: ET-0001"; do
  case $card in
    *"$field"*) echo "ok: the card stored over the network has '$field'" ;;
    *) echo "FAIL: the card stored over the network lacks '$field'"; fail=1 ;;
  esac
done
stop_service
[ $fail -eq 0 ] || cat "$work/service.log"
[ $failed_line -eq 0 ] && [ $fail -eq 0 ]

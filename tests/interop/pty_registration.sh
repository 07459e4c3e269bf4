#!/usr/bin/env bash
# The native build registers a card over a pty in real time, as over a real
# modem: the service stores it byte for byte as the card file reads in text
# mode. Ctrl-C during the dialing ends the transmission with 110 and the
# port closed (under the sanitizers, a leak fails the run too); Ctrl-C in the
# middle of a card of CR LF lines leaves the call partial, not a card.
# usage: pty_registration.sh KORVEL KORVEL_LINE
set -uo pipefail
korvel=$1 line=$2
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
export KORVEL_COM1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\nNote: a CR\ralone\r\n' >"$card"
start_line ok
KORVEL_COM1=$work/ok/com1
"$korvel" transmit "$card" --phone 5551234 --customer A12 --verbosity 1 >"$work/ok/korvel" 2>&1
check "the registration answers 0" 0 $?
wait "$line_pid"
check "the stored card is the card in text mode" \
  "$(printf 'Name: Mary Sample\nSerial: ET-0001\nNote: a CR\ralone\n' | od -c)" "$(stored_card ok | od -c)"
check "the port was closed" yes "$(port_closed ok)"

start_line abort --answer-after 8000
KORVEL_COM1=$work/abort/com1
"$korvel" transmit "$card" --phone 5551234 --verbosity 1 >"$work/abort/korvel" 2>&1 &
korvel_pid=$!
for _ in $(seq 600); do grep -q 'Dialing the modem' "$work/abort/korvel" && break; sleep 0.05; done
sleep 1
kill -INT "$korvel_pid"
wait "$korvel_pid"
check "Ctrl-C answers 110" 110 $?
grep -q 'Aborting registration.' "$work/abort/korvel" || { echo "FAILED: no abort report"; failed=1; }
check "the port was closed after the abort" yes "$(port_closed abort)"
stop_line

long=$work/long.txt
awk 'BEGIN { for (i = 0; i < 330; i++) { for (k = 0; k < 60; k++) printf "%c", 97 + (i + k) % 26; printf "\r\n" } }' \
  >"$long"
start_line cut
KORVEL_COM1=$work/cut/com1
"$korvel" transmit "$long" --phone 5551234 --verbosity 4 >"$work/cut/korvel" 2>&1 &
korvel_pid=$!
for _ in $(seq 1200); do [ "$(grep -c 'we got ACKed!' "$work/cut/korvel")" -ge 2 ] && break; sleep 0.05; done
kill -INT "$korvel_pid"
wait "$korvel_pid"
check "Ctrl-C in the middle of the card answers 110" 110 $?
wait "$line_pid"
check "the call cut short is stored partial" 1 "$(grep -c 'call stored: partial' "$work/cut/out")"

exit $failed

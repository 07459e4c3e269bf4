#!/usr/bin/env bash
# The native command line registers a card through korvel-line whose number
# leads over TCP to a korvel-service: the service stores the card complete,
# as the card file reads in text mode, and korvel-line's own store stays
# empty. A service with its one line taken makes the dial BUSY, and a
# service that is not running NO CARRIER; the command line fails cleanly.
# usage: line_dial.sh KORVEL KORVEL_LINE KORVEL_SERVICE
set -uo pipefail
korvel=$1 line=$2 service=$3
work=$(mktemp -d)
trap 'exec 3>&- 4>&- 2>/dev/null; stop_line; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
source "$(dirname "$0")/service.sh"   # its check counts into $fail
export KORVEL_COM1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\nNote: a CR\ralone\r\n' >"$card"
printf 'Name: Mary Sample\nSerial: ET-0001\nNote: a CR\ralone\n' >"$work/text-mode"

# transmit NAME: the card through $work/NAME/com1; answers the CLI's status.
transmit() {
  KORVEL_COM1=$work/$1/com1
  "$korvel" transmit "$card" --phone 5551234 --customer A12 --verbosity 1 --dial-tries 1 >"$work/$1/korvel" 2>&1
}

start_service 0
start_line ok --dial 5551234=127.0.0.1:$port --answer-after 1000
transmit ok
check "the registration over TCP answers 0" 0 $?
wait "$line_pid"   # --once: the call to the service counts
check "korvel-line dialled the service" 1 "$(grep -c "COM1 dialling 5551234 (127.0.0.1:$port)" "$work/ok/log")"
check "the service stored one complete call" "1|complete|081A12" \
  "$(sql "SELECT count(*), outcome, customer FROM calls")"
sql "SELECT writefile('$work/stored', text) FROM cards" >/dev/null
check "the stored card is the card in text mode" same "$(cmp -s "$work/stored" "$work/text-mode" && echo same)"
check "korvel-line's own store has no call" "" "$("$line" cards --db "$work/ok/db" | grep '^call ')"
stop_service

# One line, held by a caller that says nothing: a second caller, taken in
# turn after it, hears BUSY.
start_service 0 --max-calls 1
exec 3<>"/dev/tcp/127.0.0.1/$port"
exec 4<>"/dev/tcp/127.0.0.1/$port"
read -r -t 10 -N 4 word <&4
exec 4>&-
check "the service's one line is taken" BUSY "${word:-}"
start_line busy --dial 5551234=127.0.0.1:$port --answer-after 2000
transmit busy
check "a busy service fails the dial" 106 $?
check "the command line says BUSY" 1 "$(grep -c 'the modem answered BUSY' "$work/busy/korvel")"
check "korvel-line heard BUSY" 1 "$(grep -c "127.0.0.1:$port: busy" "$work/busy/log")"
exec 3>&-
stop_line
stop_service

# The port of the service that just ended: nobody listens there now.
start_line refused --dial 5551234=127.0.0.1:$port --answer-after 2000
transmit refused
check "a service that is not running fails the dial" 106 $?
check "the command line says NO CARRIER" 1 "$(grep -c 'the modem answered NO CARRIER' "$work/refused/korvel")"
check "korvel-line found it unreachable" 1 "$(grep -c "127.0.0.1:$port: unreachable: Connection refused" "$work/refused/log")"
check "the port was closed" yes "$(port_closed refused)"
stop_line
[ "$fail" -eq 0 ] || for f in "$work"/*/log "$work"/*/korvel "$work/service.log"; do echo "== $f"; cat "$f"; done
exit $fail

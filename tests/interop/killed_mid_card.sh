#!/usr/bin/env bash
# A card of CR LF lines, many blocks long, sent by the native command line
# through the network modem to a korvel-service that is killed with SIGKILL
# once some of its blocks were acknowledged: the command line answers 108,
# and the service started again on the same store folds the call's pieces
# into a partial call, never into a complete card. The store is SQLite, or
# the tests' PostgreSQL when run under postgres.sh.
# usage: [postgres.sh] killed_mid_card.sh KORVEL KORVEL_SERVICE
set -uo pipefail
korvel=$1 service=$2
work=$(mktemp -d)
trap 'stop_service; kill "${korvel_pid:-}" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"   # its check counts into $fail
export KORVEL_COM1=$work/no-port KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port
export KORVEL_INI=$work/KORVELLIB.INI
service_db=${KORVEL_PG:-$work/service.db}
# Each answer waits (a test fault), so that the card takes a few seconds.
options=(--test-faults --delay 100)

# About 20 KB in lines of 60 letters and CR LF: 23 blocks of 1,024 bytes.
card=$work/card.txt
awk 'BEGIN { for (i = 0; i < 330; i++) { for (k = 0; k < 60; k++) printf "%c", 97 + (i + k) % 26; printf "\r\n" } }' \
  >"$card"

start_service 0 "${options[@]}"
printf '[Network modem]\r\nPort=1\r\n5551234=tcp:127.0.0.1:%s\r\n' "$port" >"$KORVEL_INI"
"$korvel" transmit "$card" --phone 5551234 --customer A12 --verbosity 4 --dial-tries 1 >"$work/korvel.out" 2>&1 &
korvel_pid=$!
for _ in $(seq 400); do
  [ "$(grep -c 'we got ACKed!' "$work/korvel.out")" -ge 4 ] && break
  sleep 0.05
done
kill_service
wait "$korvel_pid"
check "the command line answers 108" 108 $?
korvel_pid=
check "blocks were acknowledged before the kill" yes \
  "$([ "$(grep -c 'we got ACKed!' "$work/korvel.out")" -ge 4 ] && echo yes)"
check "every block read but the last is full" 0 \
  "$(grep 'we read' "$work/korvel.out" | grep -vc 'we read 887 bytes')"

start_service "$port" "${options[@]}"
stop_service
"$service" cards --db "$service_db" --json >"$work/cards.json" || echo "FAIL: cards --json"
check "no call is stored complete" 0 "$(grep -c '"outcome": "complete"' "$work/cards.json")"
check "the call is stored partial" 1 "$(grep -c '"outcome": "partial"' "$work/cards.json")"
[ "$fail" -eq 0 ] || { cat "$work/service.log"; tail -n 20 "$work/korvel.out"; }
[ "$fail" -eq 0 ]

#!/usr/bin/env bash
# The service killed with SIGKILL at random points of calls and restarted on
# the same port and store, while N callers retry until their card is taken:
# every card a caller saw taken is stored complete and equal to its file, no
# complete card differs from its file (no partial call passed for a card),
# and the store passes its integrity check after every kill.
# usage: service_crash.sh KORVEL_SERVICE N KILLS
set -uo pipefail
service=$1 n=$2 kills=$3
work=$(mktemp -d)
trap 'stop_service; kill "${callers[@]}" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"

make_cards "$n"
# Each answer waits a little (a test fault), so that a call spans many points to be killed at.
options=(--max-calls $((n + 1)) --test-faults --delay 5 --quiet)
start_service 0 "${options[@]}"
callers=()
for i in $(seq "$n"); do
  (
    until "$service" call "127.0.0.1:$port" "$work/card.$i" --customer "0811$i" 2>/dev/null; do sleep 0.05; done
    touch "$work/taken.$i"
  ) &
  callers+=($!)
done

for k in $(seq "$kills"); do
  sleep "0.$(( RANDOM % 300 + 50 ))"
  kill_and_restart "${options[@]}"
done
for pid in "${callers[@]}"; do wait "$pid"; done
stop_service

crash_checks "$n" "$kills kills"
[ "$fail" -eq 0 ]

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
# Each answer waits a little, so that a call spans many points to be killed at.
options=(--max-calls $((n + 1)) --delay 5 --quiet)
start_service 0 "${options[@]}"
callers=()
for i in $(seq "$n"); do
  (
    until "$service" call "127.0.0.1:$port" "$work/card.$i" --customer "0811$i" 2>/dev/null; do sleep 0.05; done
    touch "$work/taken.$i"
  ) &
  callers+=($!)
done

bad_integrity=0
for k in $(seq "$kills"); do
  sleep "0.$(( RANDOM % 300 + 50 ))"
  kill_service
  [ "$(integrity)" = ok ] || bad_integrity=$((bad_integrity + 1))
  start_service "$port" "${options[@]}"
done
for pid in "${callers[@]}"; do wait "$pid"; done
stop_service

check "the store's integrity after every kill" 0 "$bad_integrity"
missing=0
for i in $(seq "$n"); do
  [ -e "$work/taken.$i" ] && has_complete "$i" || missing=$((missing + 1))
done
check "every card taken is stored complete" 0 "$missing"
check "every complete card equal to its file" 0 "$(complete_cards_match)"
check "integrity at the end" ok "$(integrity)"
echo "$kills kills; $(sql "SELECT count(*) FROM calls WHERE outcome = 'partial'") calls left partial," \
  "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete'") complete"
[ "$fail" -eq 0 ]

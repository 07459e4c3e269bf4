#!/usr/bin/env bash
# The service killed with SIGKILL at random points of calls through the
# modem path, and restarted on the same port and store, while N command
# lines retry until the library answers 0: every card the library answered
# 0 for is stored complete and equal to its file, no complete card differs
# from its file (no partial call passed for a card), and the store passes
# its integrity check after every kill. Prints the kills, the calls left
# partial and complete, and how long the library's attempts took by answer.
# usage: modem_crash.sh KORVEL KORVEL_LINE KORVEL_SERVICE N KILLS
set -uo pipefail
korvel=$1 line=$2 service=$3 n=$4 kills=$5
work=$(mktemp -d)
trap 'kill "${callers[@]}" 2>/dev/null; stop_modems; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"
source "$(dirname "$0")/modem.sh"

# A call that the service dies in fails only after the library's waits for
# the block's answer and its hang-up, about 18 s: a caller gives up after
# this many attempts, so that a run that goes wrong still ends.
attempts=30

make_cards "$n" "$per_block"
options=(--max-calls $((n + 1)) --quiet)
start_service 0 "${options[@]}"
start_modems "$n"
callers=()
for i in $(seq "$n"); do
  (
    # Callers start apart and pause apart, so that each kill finds calls at
    # every stage, not all at the same one.
    sleep "$(( RANDOM % 8 )).$(( RANDOM % 10 ))"
    for _ in $(seq "$attempts"); do
      start=$(date +%s%N)
      transmit "$i"
      rc=$?
      echo "$rc $(( ($(date +%s%N) - start) / 1000000 ))" >>"$work/attempts"
      if [ "$rc" -eq 0 ]; then
        touch "$work/taken.$i"
        break
      fi
      sleep "$(( RANDOM % 2 )).$(( RANDOM % 10 ))"
    done
  ) &
  callers+=($!)
done

# Each kill waits for a call to be online, then up to 5 s more: a random
# point of the login, the blocks of a card (up to 5 s) or the hang-up. No
# kill is left for when every caller is done.
running() { for pid in "${callers[@]}"; do kill -0 "$pid" 2>/dev/null && return 0; done; return 1; }
killed=0
while [ "$killed" -lt "$kills" ]; do
  until [ "$(calls_online)" -gt 0 ] || ! running; do sleep 0.1; done
  running || break
  sleep "$(( RANDOM % 5 )).$(( RANDOM % 10 ))"
  kill_and_restart "${options[@]}"
  killed=$((killed + 1))
done
for pid in "${callers[@]}"; do wait "$pid"; done
stop_modems
stop_service

crash_checks "$n" "$killed kills (of $kills)"
echo "the library's attempts by its answer:"
awk '
  { count[$1]++; sum[$1] += $2; if ($2 > most[$1]) most[$1] = $2; if (!($1 in least) || $2 < least[$1]) least[$1] = $2 }
  END { for (rc in count) printf "  answer %s: %d attempts, %.1f s on average (%.1f to %.1f s)\n",
          rc, count[rc], sum[rc] / count[rc] / 1000, least[rc] / 1000, most[rc] / 1000 }' "$work/attempts"
[ "$fail" -eq 0 ] || { show_callers; exit 1; }

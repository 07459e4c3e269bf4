#!/usr/bin/env bash
# SERVICES korvel-service processes on one PostgreSQL database while N
# callers register their card again and again, each time retrying until it
# is taken (`korvel-service call` answers 0). Meanwhile FAULTS faults at
# random points of calls: a service killed with SIGKILL and started again
# on its port, or every third the database itself restarted at once
# (pg_ctl restart -m immediate) under the services, which reconnect by
# themselves. After each fault every service takes a call again, and
# after the database was stopped a while too, when no call was taken. At
# the end each time a caller was told its card was taken has a call stored
# complete with the card equal to its file, and no complete card differs
# from its file (no partial call passed for a card). Prints the counts of
# kills, restarts, cards taken and retries. Runs under postgres.sh.
# usage: postgres.sh pg_crash.sh KORVEL_SERVICE N FAULTS [SERVICES]
set -uo pipefail
service=$1 n=$2 faults=$3 services=${4:-3}
[ -n "${KORVEL_PG:-}" ] && [ -n "${KORVEL_PG_CTL:-}" ] || { echo "run under tests/interop/postgres.sh"; exit 2; }
work=$(mktemp -d)
pids=() ports=() callers=()
stop_all() {
  local pid
  for pid in "${callers[@]}" "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  callers=() pids=()
}
trap 'touch "$work/give-up"; stop_all; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"

# Each answer waits a little (a test fault), so that a call spans many points to be hit at.
options=(--max-calls $((n + 4)) --test-faults --delay 20)

# start S PORT: service S on PORT (0: any free one) into the database, its
# port in ports[S]. A service that finds the database out of reach ends at
# once, and is started again until it is ready; 60 s bound a hang.
start() {
  local tries
  for tries in $(seq 600); do
    rm -f "$work/port.$1"
    "$service" --listen "127.0.0.1:$2" --db "$KORVEL_PG" --ready-file "$work/port.$1" "${options[@]}" \
      2>>"$work/service.$1.log" &
    pids[$1]=$!
    while kill -0 "${pids[$1]}" 2>/dev/null && [ ! -s "$work/port.$1" ]; do sleep 0.02; done
    if [ -s "$work/port.$1" ]; then
      ports[$1]=$(sed -n 's/^tcp:.*:\([0-9]*\)$/\1/p' "$work/port.$1")
      return 0
    fi
    wait "${pids[$1]}" 2>/dev/null
    sleep 0.1
  done
  echo "FAIL: service $1 did not start"
  cat "$work/service.$1.log"
  exit 1
}

# serves S: a call to service S is taken, tried again while the service
# reconnects (60 s bound a hang); the tries beyond the first are counted.
probe_retries=0
serves() {
  local tries
  for tries in $(seq 600); do
    "$service" call "127.0.0.1:${ports[$1]}" "$work/probe" --customer 0810 2>/dev/null && return 0
    probe_retries=$((probe_retries + 1))
    sleep 0.1
  done
  return 1
}

make_cards "$n"
head -c 200 "$work/card.1" >"$work/probe"
for s in $(seq "$services"); do start "$s" 0; done

# Caller I registers its card as customer 0811I until the faults are over,
# each time going round the services, one a try, until the card is taken;
# the times taken go in $work/taken.I, the tries in $work/tries.I.
for i in $(seq "$n"); do
  (
    try=0 taken=0
    until [ -e "$work/faults-done" ] || [ -e "$work/give-up" ]; do
      until [ -e "$work/give-up" ]; do
        try=$((try + 1))
        to=${ports[$(( (i + try) % services + 1 ))]}
        if "$service" call "127.0.0.1:$to" "$work/card.$i" --customer "0811$i" 2>/dev/null; then
          taken=$((taken + 1))
          break
        fi
        sleep 0.05
      done
    done
    echo "$taken" >"$work/taken.$i"
    echo "$try" >"$work/tries.$i"
  ) &
  callers+=($!)
done

kills=0 restarts=0 unserved=0
for f in $(seq "$faults"); do
  sleep "0.$(( RANDOM % 300 + 50 ))"
  if [ $(( f % 3 )) -eq 0 ]; then
    "$KORVEL_PG_CTL" restart -m immediate >>"$work/pg_ctl.log" 2>&1 || { echo "FAIL: pg_ctl restart"; exit 1; }
    restarts=$((restarts + 1))
  else
    s=$(( RANDOM % services + 1 ))
    kill -9 "${pids[$s]}" 2>/dev/null
    wait "${pids[$s]}" 2>/dev/null
    start "$s" "${ports[$s]}"
    kills=$((kills + 1))
  fi
  for s in $(seq "$services"); do serves "$s" || unserved=$((unserved + 1)); done
done

# Once the faults are over every caller gets through; 120 s bound a hang.
touch "$work/faults-done"
for _ in $(seq 1200); do
  [ "$(find "$work" -maxdepth 1 -name 'tries.*' | wc -l)" -ge "$n" ] && break
  sleep 0.1
done
touch "$work/give-up"
for pid in "${callers[@]}"; do wait "$pid"; done
callers=()
# The database stopped a while: no service takes a call meanwhile, none
# ends, and each takes calls again once it is back.
"$KORVEL_PG_CTL" stop -m immediate >>"$work/pg_ctl.log" 2>&1 || { echo "FAIL: pg_ctl stop"; exit 1; }
taken_down=0
for s in $(seq "$services"); do
  "$service" call "127.0.0.1:${ports[$s]}" "$work/probe" --customer 0810 2>/dev/null && taken_down=$((taken_down + 1))
done
"$KORVEL_PG_CTL" start >>"$work/pg_ctl.log" 2>&1 || { echo "FAIL: pg_ctl start"; exit 1; }
alive=0
for s in $(seq "$services"); do kill -0 "${pids[$s]}" 2>/dev/null && alive=$((alive + 1)); done
final=0
for s in $(seq "$services"); do serves "$s" || final=$((final + 1)); done
stop_all

sum() { cat "$@" 2>/dev/null | awk '{ t += $1 } END { print t + 0 }'; }
taken=$(sum "$work"/taken.*) tries=$(sum "$work"/tries.*)
# A call a line in `cards --json`, its card's exact bytes in card_base64.
"$service" cards --db "$KORVEL_PG" --json >"$work/cards.json" || echo "FAIL: cards --json"
missing=0 unfinished=0
for i in $(seq "$n"); do
  [ -e "$work/tries.$i" ] || unfinished=$((unfinished + 1))
  want=$(base64 -w 0 "$work/card.$i")
  stored=$(grep -c "\"outcome\": \"complete\", \"customer\": \"0811$i\", .*\"card_base64\": \"$want\"" \
           "$work/cards.json")
  [ "$stored" -ge "$(cat "$work/taken.$i" 2>/dev/null || echo 1)" ] || missing=$((missing + 1))
done
differ=0
while IFS=' ' read -r customer card; do
  file=$work/probe
  [ "$customer" = 0810 ] || file=$work/card.${customer#0811}
  [ "$card" = "$(base64 -w 0 "$file" 2>/dev/null)" ] || differ=$((differ + 1))
done < <(sed -n 's/.*"outcome": "complete", "customer": "\([0-9]*\)", .*"card_base64": "\([^"]*\)".*/\1 \2/p' \
           "$work/cards.json")
complete=$(grep -c '"outcome": "complete"' "$work/cards.json")
partial=$(grep -c '"outcome": "partial"' "$work/cards.json")

check "every service took a call after each fault" 0 "$unserved"
check "no call taken while the database was down" 0 "$taken_down"
check "every service outlived it" "$services" "$alive"
check "every service takes a call at the end" 0 "$final"
check "every caller got its last card taken after the faults" 0 "$unfinished"
check "every card taken is stored complete and equal to its file, as often as taken" 0 "$missing"
check "every complete card equal to its file" 0 "$differ"
echo "N=$n, $services services: $kills kills and restarts of a service, $restarts restarts of the database;" \
  "$taken cards taken in $tries tries ($((tries - taken)) retries), $probe_retries retries of the calls after" \
  "the faults; $complete calls stored complete, $partial partial"
if [ "$fail" -ne 0 ]; then
  for f in "$work"/service.*.log; do
    echo "--- ${f##*/}"
    tail -n 20 "$f"
  done
  exit 1
fi

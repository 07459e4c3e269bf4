#!/usr/bin/env bash
# N registrations at once into SERVICES korvel-service processes (each on a
# port of its own of 127.0.0.1) that share one PostgreSQL database: the
# callers are spread over the services, most through `korvel-service call`,
# every fourth through the network modem of the korvel command line when it
# is given. Every caller answers 0, every card is stored complete, exactly
# once, and equal to its file (read back through `cards --json`). Then the
# same callers into one service on SQLite. Prints the registrations per
# second of both runs; the figures depend on the machine and are not
# checked. Runs under tests/interop/postgres.sh, which starts the database.
# usage: postgres.sh pg_load.sh KORVEL_SERVICE N [SERVICES [KORVEL]]
set -uo pipefail
service=$1 n=$2 services=${3:-4} korvel=${4:-}
[ -n "${KORVEL_PG:-}" ] || { echo "run under tests/interop/postgres.sh"; exit 2; }
work=$(mktemp -d)
pids=()
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  pids=()
}
trap 'stop_all; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"

# Each caller holds a socket and its card; each service a socket a call.
files=$(( 2 * n + 64 ))
if [ "$(ulimit -n)" -lt "$files" ] && ! ulimit -n "$files" 2>/dev/null; then
  echo "FAIL: $n callers need $files open files, and ulimit -n is $(ulimit -n)"
  exit 1
fi

psql_at() { psql -X -At -v ON_ERROR_STOP=1 "$KORVEL_PG" -c "$1"; }

# start_services DB COUNT: COUNT services on free ports into DB; their
# ports in ports[1..COUNT].
ports=()
start_services() {
  local s
  for s in $(seq "$2"); do
    rm -f "$work/port.$s"
    "$service" --listen 127.0.0.1:0 --db "$1" --ready-file "$work/port.$s" --max-calls $((n + 1)) --quiet \
      2>>"$work/service.$s.log" &
    pids+=($!)
  done
  for s in $(seq "$2"); do
    await_ready "$work/port.$s" "$work/service.$s.log" "service $s"
    ports[$s]=$(sed -n 's/^tcp:.*:\([0-9]*\)$/\1/p' "$work/port.$s")
  done
}

# caller I: card I as customer 0811I into service (I mod the services' count).
caller() {
  local to=${ports[$(( $1 % ${#ports[@]} + 1 ))]}
  if [ -n "$korvel" ] && [ $(( $1 % 4 )) -eq 0 ]; then
    local ini=$work/ini.$1
    printf '[Network modem]\r\nPort=1\r\n5551234=tcp:127.0.0.1:%s\r\n' "$to" >"$ini"
    KORVEL_INI=$ini KORVEL_COM1=$work/no-port KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port \
      KORVEL_COM4=$work/no-port "$korvel" transmit "$work/card.$1" --phone 555-1234 --customer "1$1" \
      --verbosity 4 --dial-tries 1 >"$work/caller.$1" 2>&1
  else
    "$service" call "127.0.0.1:$to" "$work/card.$1" --customer "0811$1" >"$work/caller.$1" 2>&1
  fi
}

# cards_match DB: how many callers' cards the store does not hold complete,
# once, as their file byte for byte, as `cards --json` shows them (a call
# a line, its card's exact bytes in card_base64).
cards_match() {
  "$service" cards --db "$1" --json >"$work/cards.json" || { echo "cards failed"; return; }
  local bad=0 i want
  for i in $(seq "$n"); do
    want=$(base64 -w 0 "$work/card.$i")
    [ "$(grep -c "\"customer\": \"0811$i\", .*\"card_base64\": \"$want\"" "$work/cards.json")" = 1 ] ||
      bad=$((bad + 1))
  done
  echo "$bad"
}

rate() { awk -v n="$n" -v ms="$1" 'BEGIN { printf "%.1f", (ms > 0 ? n * 1000 / ms : 0) }'; }

make_cards "$n"
start_services "$KORVEL_PG" "$services"
run_callers "$n" caller
pg_ms=$elapsed_ms
stop_all
check "every caller answered 0 (PostgreSQL)" 0 "$failed"
check "one call stored for each caller" "$n" "$(psql_at "SELECT count(*) FROM calls")"
check "every call complete, one for each customer" "$n|$n" \
  "$(psql_at "SELECT count(*) || '|' || count(DISTINCT customer) FROM calls WHERE outcome = 'complete'")"
check "no pieces left" 0 "$(psql_at "SELECT count(*) FROM pieces")"
check "every card stored once, equal to its file (cards --json)" 0 "$(cards_match "$KORVEL_PG")"

ports=()
start_services "$work/service.db" 1
run_callers "$n" caller
sqlite_ms=$elapsed_ms
stop_all
check "every caller answered 0 (SQLite)" 0 "$failed"
check "every card stored once, equal to its file (SQLite)" 0 "$(cards_match "$work/service.db")"

echo "N=$n: PostgreSQL, $services services: $pg_ms ms, $(rate "$pg_ms") registrations/s;" \
  "SQLite, one service: $sqlite_ms ms, $(rate "$sqlite_ms") registrations/s"
if [ "$fail" -ne 0 ]; then
  for f in "$work"/caller.*; do
    grep -q . "$f" || continue
    echo "--- ${f##*/}"
    tail -n 8 "$f"
  done
  for f in "$work"/service.*.log; do
    echo "--- ${f##*/}"
    tail -n 20 "$f"
  done
  exit 1
fi

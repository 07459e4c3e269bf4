#!/usr/bin/env bash
# N registrations at once into one korvel-service, each through its own
# caller: every card stored complete and equal to its file, none lost, and
# the store passes its integrity check. Prints the time the N calls took.
# Its metrics are scraped all through the run, each scrape answered, and
# once the calls are over they count what the callers did.
# With tls, every call goes through socat's TLS client to the TLS listener
# (certificates made here by tests/posix/tls_certs.sh).
# usage: service_load.sh KORVEL_SERVICE N [tls]
set -uo pipefail
service=$1 n=$2 mode=${3:-plain}
work=$(mktemp -d)
trap 'stop_tls_relay; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"

# scrape FILE: the metrics listener's whole answer into FILE, by bash's own
# TCP, as HTTP/1.1 with the connection closed after the answer.
scrape() {
  exec 3<>"/dev/tcp/${metrics%:*}/${metrics##*:}" || return 1
  printf 'GET /metrics HTTP/1.1\r\nHost: %s\r\n\r\n' "$metrics" >&3
  cat <&3 >"$1"
  exec 3<&-
}
# sample FILE NAME: the value of the sample NAME (labels included) in FILE.
sample() { awk -v name="$2" '$1 == name { print $2 }' "$1" | tr -d '\r'; }

make_cards "$n"
if [ "$mode" = tls ]; then
  mkdir "$work/certs"
  "$(dirname "$0")/../posix/tls_certs.sh" "$work/certs" || exit 1
  start_service 0 --max-calls $((n + 1)) --quiet --metrics 127.0.0.1:0 --tls-listen 127.0.0.1:0 \
    --cert "$work/certs/chain.pem" --key "$work/certs/server.key"
  start_tls_relay "$tls_port" "$work/certs/root.pem"
  dial=$relay
else
  start_service 0 --max-calls $((n + 1)) --quiet --metrics 127.0.0.1:0
  dial=$port
fi
call() { "$service" call "127.0.0.1:$dial" "$work/card.$1" --customer "0811$1" 2>>"$work/callers.log"; }
metrics=$(sed -n 's/^metrics //p' "$work/port")
# Scrapes one after another while the callers run.
(
  i=0
  while [ ! -e "$work/callers.done" ]; do
    i=$((i + 1))
    scrape "$work/during.$i" || echo "scrape $i: no connection" >>"$work/scrapes.log"
    sleep 0.02
  done
) &
scraper=$!
run_callers "$n" call
touch "$work/callers.done"
wait "$scraper"
# Once every caller has hung up, the service ends its calls as it sees so.
for _ in $(seq 400); do
  scrape "$work/after"
  [ "$(sample "$work/after" korvel_calls_in_progress)" = 0 ] && break
  sleep 0.05
done
stop_service

unanswered=0
for f in "$work"/during.*; do
  head -n 1 "$f" | grep -q '^HTTP/1.1 200 OK' && [ "$(sample "$f" korvel_up)" = 1 ] || unanswered=$((unanswered + 1))
done
check "every scrape during the run answered" "0|0" "$unanswered|$(cat "$work/scrapes.log" 2>/dev/null | wc -l)"
check "after: complete calls, cards stored" "$n|$n" \
  "$(sample "$work/after" 'korvel_calls_total{outcome="complete"}')|$(sample "$work/after" korvel_cards_stored_total)"
check "after: the cards' bytes" "$(cat "$work"/card.* | wc -c)" "$(sample "$work/after" korvel_card_bytes_stored_total)"
check "after: no call going on, partial, turned away, NAKed or unstored" "0|0|0|0|0" \
  "$(for s in korvel_calls_in_progress 'korvel_calls_total{outcome="partial"}' korvel_busy_total korvel_naks_total \
       korvel_store_errors_total; do printf '%s|' "$(sample "$work/after" "$s")"; done | sed 's/|$//')"

check "every call answered 0" 0 "$failed"
check "one call stored for each caller" "$n" "$(sql "SELECT count(*) FROM calls")"
check "every call complete" "$n" "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete'")"
check "every card equal to its file" 0 "$(complete_cards_match)"
check "integrity" ok "$(integrity)"
echo "N=$n ($mode): $elapsed_ms ms, $(ls "$work"/during.* | wc -l) scrapes during the run"
[ "$fail" -eq 0 ] || { cat "$work/callers.log"; exit 1; }

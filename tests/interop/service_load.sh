#!/usr/bin/env bash
# N registrations at once into one korvel-service, each through its own
# caller: every card stored complete and equal to its file, none lost, and
# the store passes its integrity check. Prints the time the N calls took.
# With tls, every call goes through socat's TLS client to the TLS listener
# (certificates made here by tests/posix/tls_certs.sh).
# usage: service_load.sh KORVEL_SERVICE N [tls]
set -uo pipefail
service=$1 n=$2 mode=${3:-plain}
work=$(mktemp -d)
trap 'stop_tls_relay; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"

make_cards "$n"
if [ "$mode" = tls ]; then
  mkdir "$work/certs"
  "$(dirname "$0")/../posix/tls_certs.sh" "$work/certs" || exit 1
  start_service 0 --max-calls $((n + 1)) --quiet --tls-listen 127.0.0.1:0 --cert "$work/certs/chain.pem" \
    --key "$work/certs/server.key"
  start_tls_relay "$tls_port" "$work/certs/root.pem"
  dial=$relay
else
  start_service 0 --max-calls $((n + 1)) --quiet
  dial=$port
fi
call() { "$service" call "127.0.0.1:$dial" "$work/card.$1" --customer "0811$1" 2>>"$work/callers.log"; }
run_callers "$n" call
stop_service

check "every call answered 0" 0 "$failed"
check "one call stored for each caller" "$n" "$(sql "SELECT count(*) FROM calls")"
check "every call complete" "$n" "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete'")"
check "every card equal to its file" 0 "$(complete_cards_match)"
check "integrity" ok "$(integrity)"
echo "N=$n ($mode): $elapsed_ms ms"
[ "$fail" -eq 0 ] || { cat "$work/callers.log"; exit 1; }

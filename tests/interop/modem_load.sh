#!/usr/bin/env bash
# N registrations at once through the modem path into one korvel-service:
# the korvel command line N times, each on a modem of one korvel-line that
# dials the service over TCP, and with WINE_RUN and KORVEL_HOST_EXE given
# the DLL under Wine on one more. Every caller answers 0, every card is
# stored complete and equal to its file, none is lost and none stored
# twice, and the store passes its integrity check. Prints the time the N
# command lines took, and the Wine caller's (most of it Wine's start-up).
# usage: modem_load.sh KORVEL KORVEL_LINE KORVEL_SERVICE N [WINE_RUN KORVEL_HOST_EXE]
set -uo pipefail
korvel=$1 line=$2 service=$3 n=$4 wine_run=${5:-} host=${6:-}
[ -z "$wine_run" ] || "$wine_run" --can-run "$host" || exit 77
work=$(mktemp -d)
trap 'stop_modems; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"
source "$(dirname "$0")/modem.sh"

callers=$n
[ -n "$host" ] && callers=$((n + 1))
make_cards "$callers" "$per_block"
start_service 0 --max-calls $((callers + 1)) --quiet
start_modems "$callers"

if [ -n "$host" ]; then
  # Started first, as Wine takes long to come up, and the command lines
  # once it opens its port, so that all call at once; its time is its own.
  wine_card=$work/card.$callers
  (
    start=$(date +%s%N)
    KORVEL_WINE_COM1=$work/com.$callers "$wine_run" "$host" transmit "Z:${wine_card//\//\\}" 5551234 "1$callers" 1 \
      >"$work/caller.$callers" 2>&1
    echo "$? $(( ($(date +%s%N) - start) / 1000000 ))" >"$work/wine.result"
  ) &
  wine_pid=$!
  wait_opened "$callers"
fi
run_callers "$n" transmit
if [ -n "$host" ]; then
  wait "$wine_pid"
  read -r wine_rc wine_ms <"$work/wine.result"
  check "the DLL under Wine answered 0" 0 "$wine_rc"
fi
stop_modems
stop_service

stored_once_checks "$callers"
echo "N=$n: the command lines in $elapsed_ms ms${host:+; the DLL under Wine in $wine_ms ms}"
[ "$fail" -eq 0 ] || { show_callers; exit 1; }

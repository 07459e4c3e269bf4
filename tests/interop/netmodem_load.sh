#!/usr/bin/env bash
# N registrations at once through the network modem over TLS into one
# korvel-service: the korvel command line N times, each with a KORVELLIB.INI
# of its own ($KORVEL_INI) whose network modem on COM1 dials the service's
# TLS listener, pinned by the fingerprint of its certificate, and no serial
# port at all. Every caller answers 0, every card is stored complete, once,
# and equal to its file, and the store passes its integrity check. Prints
# the time the N command lines took.
# usage: netmodem_load.sh KORVEL KORVEL_SERVICE N
set -uo pipefail
korvel=$1 service=$2 n=$3
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"
unset SSL_CERT_FILE SSL_CERT_DIR

# Each caller holds a socket and its card; the service a socket a call.
files=$(( 2 * n + 64 ))
if [ "$(ulimit -n)" -lt "$files" ] && ! ulimit -n "$files" 2>/dev/null; then
  echo "FAIL: $n callers need $files open files, and ulimit -n is $(ulimit -n)"
  exit 1
fi

mkdir "$work/tls"
sh "$(dirname "$0")/../posix/tls_certs.sh" "$work/tls" || exit 1
# Card sizes around and across the blocks of 1024 (887 card bytes each).
make_cards "$n" 887
start_service 0 --max-calls $((n + 1)) --quiet --tls-listen 127.0.0.1:0 --cert "$work/tls/chain.pem" \
  --key "$work/tls/server.key"
[ -n "$tls_port" ] || { echo "FAIL: korvel-service has no TLS listener"; exit 1; }

# transmit I: caller I registers card I as customer 1I (stored as 0811I)
# through its own network modem; every port leads to no device.
transmit() {
  local ini=$work/ini.$1
  printf '[Network modem]\r\nPort=1\r\n5551234=tls:127.0.0.1:%s\r\nFingerprint=%s\r\n' \
    "$tls_port" "$(cat "$work/tls/fingerprint")" >"$ini"
  KORVEL_INI=$ini KORVEL_COM1=$work/no-port KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port \
    KORVEL_COM4=$work/no-port "$korvel" transmit "$work/card.$1" --phone 555-1234 --customer "1$1" \
    --verbosity 4 --dial-tries 1 >"$work/caller.$1" 2>&1
}

run_callers "$n" transmit
stop_service

stored_once_checks "$n"
echo "N=$n: the command lines through the network modem over TLS in $elapsed_ms ms"
if [ "$fail" -ne 0 ]; then
  for f in "$work"/caller.*; do
    echo "--- ${f##*/}"
    tail -n 8 "$f"
  done
  echo "--- korvel-service"
  tail -n 20 "$work/service.log"
  exit 1
fi

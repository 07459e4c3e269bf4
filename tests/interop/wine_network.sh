#!/usr/bin/env bash
# The Windows network backend under Wine (net_tests.exe) against servers of
# this script's own on 127.0.0.1: the native build's korvel-service for TCP,
# openssl s_server with a certificate made here for TLS (one answers each
# line reversed, one logs what it receives, one speaks TLS 1.1 at most), a port where nobody
# listens and one whose backlog is full, so that a connect to it never ends.
# Afterwards: no byte of a connection whose certificate failed reached the
# logging server.
# usage: wine_network.sh KORVEL_SERVICE WINE_RUN NET_TESTS_EXE
set -uo pipefail
service=$1 wine_run=$2 program=$3
"$wine_run" --can-run "$program" || exit 77
work=$(mktemp -d /tmp/korvel-net.XXXXXX)
pids=()
cleanup() {
  exec 5>&- 6>&-
  # The TLS servers start in command substitutions: their pids are in a file.
  for pid in "${pids[@]}" $(cat "$work/server-pids" 2>/dev/null); do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
check() {   # what condition-status
  if [ "$2" -eq 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
# await FILE PATTERN: the first line of FILE that matches, within 20 s.
await() {
  for _ in $(seq 400); do
    grep -m1 -E "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "FAILED: nothing like '$2' in $1" >&2
  cat "$1" >&2
  exit 1
}

"$service" --listen 127.0.0.1:0 --db "$work/service.db" --ready-file "$work/tcp-port" 2>"$work/service.log" &
pids+=($!)
export KORVEL_NET_TCP=$(await "$work/tcp-port" '^tcp:' | sed 's/.*://')

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" >/dev/null 2>&1
export KORVEL_NET_PIN=$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
# The servers' input stays open (at its end s_server stops) and empty.
mkfifo "$work/quiet"
exec 5<>"$work/quiet"
tls_server() {   # NAME OPTIONS: the port of a new s_server, its log in $work/NAME.log
  openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" "${@:2}" \
    <&5 5>&- 6>&- >"$work/$1.log" 2>&1 &
  echo $! >>"$work/server-pids"
  await "$work/$1.log" '^ACCEPT ' | sed 's/.*://'
}
# An authority of this run's own, in no store: a certificate it signed for
# localhost, one that expired, and the authority itself for the tests to
# trust later in their prefix.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 2 -subj /CN=KorvelTestCA \
  >/dev/null 2>&1
signed() {   # NAME DAYS: NAME.pem and NAME.key, signed by the authority, valid for DAYS (negative: expired)
  openssl req -newkey rsa:2048 -nodes -keyout "$work/$1.key" -out "$work/$1.csr" -subj /CN=localhost >/dev/null 2>&1
  openssl x509 -req -in "$work/$1.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days "$2" \
    -extfile <(printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n') -out "$work/$1.pem" >/dev/null 2>&1
}
signed leaf 2
signed expired -1
export KORVEL_NET_CA="$work/ca.pem"
export KORVEL_NET_TLS=$(tls_server rev -no_tls1 -no_tls1_1 -rev)
export KORVEL_NET_SILENT=$(tls_server silent -no_tls1 -no_tls1_1)
export KORVEL_NET_CHAINLESS=$(tls_server chainless -no_tls1 -no_tls1_1 -cert "$work/leaf.pem" -key "$work/leaf.key")
export KORVEL_NET_CHAINED=$(tls_server chained -no_tls1 -no_tls1_1 -cert "$work/leaf.pem" -key "$work/leaf.key" \
  -cert_chain "$work/ca.pem")
export KORVEL_NET_EXPIRED=$(tls_server expired -no_tls1 -no_tls1_1 -cert "$work/expired.pem" -key "$work/expired.key" \
  -cert_chain "$work/ca.pem")
# TLS 1.2 at most, asked to renegotiate ("r" on its input) once the test's
# line arrived.
mkfifo "$work/reneg-input"
exec 6<>"$work/reneg-input"
openssl s_server -accept 127.0.0.1:0 -cert "$work/cert.pem" -key "$work/key.pem" -tls1_2 <&6 5>&- 6>&- >"$work/reneg.log" 2>&1 &
pids+=($!)
export KORVEL_NET_RENEGOTIATES=$(await "$work/reneg.log" '^ACCEPT ' | sed 's/.*://')
(await "$work/reneg.log" '^renegotiate now' >/dev/null && printf 'r\n' >&6) &
pids+=($!)
# TLS 1.1 at most, which the library never speaks.
export KORVEL_NET_OLD=$(tls_server old -tls1_1 -cipher DEFAULT@SECLEVEL=0)

# A port that was free a moment ago: nobody listens there.
"$service" --listen 127.0.0.1:0 --db "$work/gone.db" --ready-file "$work/gone-port" 2>/dev/null &
gone=$!
export KORVEL_NET_REFUSED=$(await "$work/gone-port" '^tcp:' | sed 's/.*://')
kill "$gone"
wait "$gone" 2>/dev/null

# A listener that never accepts: a connect to it never ends.
python3 "$(dirname "$0")/hung_port.py" >"$work/hung-port" &
pids+=($!)
export KORVEL_NET_HUNG=$(await "$work/hung-port" '^[0-9]+$')

for server in TCP TLS SILENT OLD RENEGOTIATES CHAINLESS CHAINED EXPIRED REFUSED HUNG; do
  var=KORVEL_NET_$server
  [ -n "${!var}" ] || { echo "FAILED: no $var"; exit 1; }
done
"$wine_run" "$program" --gtest_filter=-TrustedAuthority.* | tr -d '\r'
check "the network tests under Wine" "${PIPESTATUS[0]}"
"$wine_run" "$program" --gtest_filter=TrustedAuthority.* | tr -d '\r'
check "the network tests under Wine, the run's authority trusted" "${PIPESTATUS[0]}"
sleep 0.2
check "no byte of a connection that failed its check reached a server" \
  "$(cat "$work/silent.log" "$work/old.log" "$work/chainless.log" "$work/chained.log" "$work/expired.log" |
    grep -q MARKER; [ $? -ne 0 ]; echo $?)"
check "the reversing server had TLS connections" "$(grep -q "^CONNECTION ESTABLISHED" "$work/rev.log"; echo $?)"
[ "$failed" -eq 0 ] || for f in "$work"/*.log; do echo "== $f"; cat "$f"; done
exit $failed

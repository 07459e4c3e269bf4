#!/usr/bin/env bash
# KORVELLIB.dll under Wine, with KORVELLIB.INI beside it and every COM port
# mapped to a folder (no serial port at all), registers a card through its
# network modem into the native build's korvel-service: over TCP and over
# TLS with a pinned certificate made here, the card stored equal to its file
# in text mode. A wrong certificate, a number not in the book, a refused
# port, a service that never answers and Abort while the connection is still
# being reached each give their answer with nothing more stored, a failed
# dial's details saying why; the reports speak of the registration service.
# usage: wine_netmodem.sh KORVEL_SERVICE WINE_RUN KORVEL_HOST_EXE KORVELLIB_DLL TLS_CERTS
set -uo pipefail
service=$1 wine_run=$2 host=$3 dll=$4 certs=$5
"$wine_run" --can-run "$host" || exit 77
# Every transmission of the run in one Wine prefix and server.
[ -n "${KORVEL_WINE_SESSION:-}" ] || exec "$wine_run" --session "$0" "$@"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-netmodem.XXXXXX")
pids=()
cleanup() {
  stop_service
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/service.sh"   # its check counts into $fail

# The host and the library in a folder of their own, as a set-up program
# ships them, the profile file beside the library.
mkdir "$work/kit" "$work/tls"
cp "$host" "$dll" "$work/kit/"
kit_host=$work/kit/$(basename "$host")
sh "$certs" "$work/tls" || exit 1

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\nNote: a CR\ralone\r\n' >"$card"
printf 'Name: Mary Sample\nSerial: ET-0001\nNote: a CR\ralone\n' >"$work/text-mode"
windows_card="Z:${card//\//\\}"

# ini LINE...: KORVELLIB.INI with the network modem on COM1 and these lines.
ini() { printf '[Network modem]\r\nPort=1\r\n' >"$work/kit/KORVELLIB.INI"; printf '%s\r\n' "$@" >>"$work/kit/KORVELLIB.INI"; }

# transmit NAME PHONE [ABORT-AFTER-MS]: answers the host's status, its
# reports in $work/NAME.out.
transmit() {
  local abort=()
  [ -n "${3:-}" ] && abort=(4 "$3")
  "$wine_run" "$kit_host" transmit "$windows_card" "$2" A12 "${abort[@]}" 2>&1 | tr -d '\r' >"$work/$1.out"
  return "${PIPESTATUS[0]}"
}

complete() { sql "SELECT count(*) FROM calls WHERE outcome = 'complete'"; }
# Calls that carried any of a card: a TLS caller that refuses the service's
# certificate after the handshake leaves at most an empty partial call.
carried() { sql "SELECT count(*) FROM calls WHERE bytes > 0 OR blocks > 0 OR customer != ''"; }
stored_is_card() {
  sql "SELECT writefile('$work/stored', text) FROM cards ORDER BY call DESC LIMIT 1" >/dev/null
  cmp -s "$work/stored" "$work/text-mode" && echo same
}

start_service 0 --tls-listen 127.0.0.1:0 --cert "$work/tls/chain.pem" --key "$work/tls/server.key"
pin=$(cat "$work/tls/fingerprint")
stranger=$(openssl x509 -in "$work/tls/stranger.pem" -noout -fingerprint -sha256 | sed 's/.*=//')

# By name: the name is looked up in a thread that holds the library.
ini "5551234=tcp:localhost:$port"
transmit tcp 5551234
check "the registration over TCP answers 0" 0 $?
check "the stages speak of the registration service" "1|0" \
  "$(grep -c 'COM1 leads to the registration service.' "$work/tcp.out")|$(grep -c 'Dialing the modem.' "$work/tcp.out")"
check "the service stored one complete call" "1|complete|081A12" "$(sql "SELECT count(*), outcome, customer FROM calls")"
check "the stored card is the card in text mode" same "$(stored_is_card)"

ini "5551234=tls:127.0.0.1:$tls_port" "Fingerprint=$pin"
transmit tls 5551234
check "the registration over TLS answers 0" 0 $?
check "the TLS call is stored complete" 2 "$(complete)"
check "the stored card is the card in text mode" same "$(stored_is_card)"

ini "5551234=tls:127.0.0.1:$tls_port" "Fingerprint=$stranger"
transmit wrong-pin 5551234
check "a certificate that is not the pinned one fails the dial" 106 $?
# The host dials three times: the reason comes with each.
check "the details say so" 3 "$(grep -c "The service's certificate is not the pinned one." "$work/wrong-pin.out")"
ini "5551234=tls:127.0.0.1:$tls_port"
transmit no-root 5551234
check "a certificate of an authority Windows does not trust fails the dial" 106 $?
check "the details say so" 3 \
  "$(grep -c "The service's certificate is from no trusted authority." "$work/no-root.out")"
ini "5551234=tcp:127.0.0.1:$port"
transmit unknown 5559999
check "a number not in the book fails the dial" 106 $?
check "the details say so" 3 "$(grep -c 'The network modem has no service for this number.' "$work/unknown.out")"
check "nothing of the card came of the failed dials" 2 "$(carried)"

# A listener that accepts and never says a word: the login is never verified.
python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(4)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/mute-port" &
pids+=($!)
# A listener that never accepts: a connect to it never ends.
python3 "$(dirname "$0")/hung_port.py" >"$work/hung-port" &
pids+=($!)
await_ready "$work/mute-port" /dev/null "the listener that never answers"
await_ready "$work/hung-port" /dev/null "the listener that never accepts"

ini "5551234=tcp:127.0.0.1:$(cat "$work/mute-port")"
transmit mute 5551234
check "a service that never answers fails the login" 107 $?
ini "5551234=tcp:127.0.0.1:$(cat "$work/hung-port")"
transmit abort 5551234 3000
check "Abort while the connection is being reached answers 110" 110 $?
grep -q 'Aborting registration.' "$work/abort.out" || { echo "FAIL: no abort report"; fail=1; }
stop_service
ini "5551234=tcp:127.0.0.1:$port"
transmit refused 5551234
check "a service that is not running fails the dial" 106 $?
check "the details say it cannot be reached" 3 \
  "$(grep -c "The network modem can't reach the registration service." "$work/refused.out")"
check "nothing more is stored" "2|2" "$(carried)|$(complete)"

[ "$fail" -eq 0 ] || for f in "$work"/*.out "$work/service.log"; do echo "== $f"; cat "$f"; done
exit $fail

#!/usr/bin/env bash
# The native command line registers a card through the network modem that
# $KORVEL_INI configures on COM1, with no serial port at all: over TCP to a
# korvel-service (the card stored equal to its file in text mode), and over
# TLS with certificates made here, pinned by fingerprint or verified against
# a root named by SSL_CERT_FILE and the host name. A wrong fingerprint, a
# certificate for another name or expired, an unknown number and a refused port each
# fail the dial with nothing stored, the details saying why; a
# KORVELLIB.INI too large is no book. The reports speak of the connection
# to the registration service, not of a modem.
# usage: netmodem.sh KORVEL KORVEL_SERVICE TLS_CERTS
set -uo pipefail
korvel=$1 service=$2 certs=$3
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"   # its check counts into $fail
export KORVEL_COM1=$work/no-port KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port
export KORVEL_INI=$work/KORVELLIB.INI
unset SSL_CERT_FILE SSL_CERT_DIR

mkdir "$work/tls"
sh "$certs" "$work/tls" || exit 1

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\nNote: a CR\ralone\r\n' >"$card"
printf 'Name: Mary Sample\nSerial: ET-0001\nNote: a CR\ralone\n' >"$work/text-mode"

# ini LINE...: KORVELLIB.INI with the network modem on COM1 and these lines.
ini() { printf '[Network modem]\r\nPort=1\r\n' >"$KORVEL_INI"; printf '%s\r\n' "$@" >>"$KORVEL_INI"; }

# transmit NAME [PHONE [CUSTOMER]]: answers the command line's status.
transmit() {
  "$korvel" transmit "$card" --phone "${2:-555-1234}" --customer "${3:-A12}" --verbosity 4 --dial-tries 1 \
    --dial-wait 20 >"$work/$1.out" 2>&1
}

# The complete calls of the one store that every service of this run keeps.
complete() { sql "SELECT count(*) FROM calls WHERE outcome = 'complete'"; }
stored_is_card() {
  sql "SELECT writefile('$work/stored', text) FROM cards ORDER BY call DESC LIMIT 1" >/dev/null
  cmp -s "$work/stored" "$work/text-mode" && echo same
}

# Over TCP, then the failures that need no TLS.
start_service 0
ini "5551234=tcp:127.0.0.1:$port"
transmit tcp
check "the registration over TCP answers 0" 0 $?
check "the service stored one complete call" "1|complete|081A12" "$(sql "SELECT count(*), outcome, customer FROM calls")"
check "no report speaks of a modem" 0 "$(grep -c -i 'modem on\|Dialing the modem\|hung up phone' "$work/tcp.out")"
check "COM1 leads to the registration service" 1 "$(grep -c 'COM1 leads to the registration service.' "$work/tcp.out")"
check "the stored card is the card in text mode" same "$(stored_is_card)"
transmit unknown 555-9999
check "a number not in the book fails the dial" 106 $?
check "the command line says NO CARRIER" 1 "$(grep -c 'the modem answered NO CARRIER' "$work/unknown.out")"
check "the details say the book has no such number" 1 \
  "$(grep -c 'The network modem has no service for this number.' "$work/unknown.out")"
check "the stages speak of the registration service" 1 \
  "$(grep -c "Can't connect to the registration service!" "$work/unknown.out")"
stop_service
transmit refused
check "a service that is not running fails the dial" 106 $?
check "the modem says why" 1 "$(grep -c 'Connection refused' "$work/refused.out")"
check "the details say the service cannot be reached" 1 \
  "$(grep -c "The network modem can't reach the registration service." "$work/refused.out")"
# A file larger than any book needs is refused unread: no network modem.
ini "5551234=tcp:127.0.0.1:$port"
head -c 70000 /dev/zero | tr '\0' ';' >>"$KORVEL_INI"
transmit too-large
check "a KORVELLIB.INI of 70 KB makes no network modem" 104 $?
check "and the details say so" 1 "$(grep -c -m1 'KORVELLIB.INI is too large' "$work/too-large.out")"

# Over TLS: the service's chain; pinned, then by the roots and the name.
start_service 0 --tls-listen 127.0.0.1:0 --cert "$work/tls/chain.pem" --key "$work/tls/server.key"
if [ -z "$tls_port" ]; then
  check "korvel-service has a TLS listener" yes no
else
  ini "5551234=tls:127.0.0.1:$tls_port" "Fingerprint=$(cat "$work/tls/fingerprint")"
  transmit pinned
  check "a pinned registration over TLS answers 0" 0 $?
  check "the pinned call is stored complete" 2 "$(complete)"
  check "the stored card is the card in text mode" same "$(stored_is_card)"

  wrong=$(openssl x509 -in "$work/tls/stranger.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
  ini "5551234=tls:127.0.0.1:$tls_port" "Fingerprint=$wrong"
  transmit wrong-pin
  check "a wrong fingerprint fails the dial" 106 $?
  check "the modem says the certificate did not match" 1 "$(grep -c 'does not match the Fingerprint' "$work/wrong-pin.out")"
check "the details say it is not the pinned one" 1 \
  "$(grep -c "The service's certificate is not the pinned one." "$work/wrong-pin.out")"
  check "nothing more is stored" 2 "$(complete)"

  ini "5551234=tls:127.0.0.1:$tls_port" "Fingerprint=4F:1A"
  transmit bad-pin
  check "a fingerprint that is not one fails the dial" 106 $?

  ini "5551234=tls:localhost:$tls_port"
  transmit untrusted
  check "without the test's root the certificate is not trusted" 106 $?
  check "the details say it is from no trusted authority" 1 \
    "$(grep -c "The service's certificate is from no trusted authority." "$work/untrusted.out")"
  SSL_CERT_FILE=$work/tls/root.pem transmit roots
  check "with the root, the name localhost verifies" 0 $?
  check "that call is stored complete" 3 "$(complete)"
  stop_service

  start_service 0 --tls-listen 127.0.0.1:0 --cert "$work/tls/other-chain.pem" --key "$work/tls/other.key"
  ini "5551234=tls:127.0.0.1:$tls_port"
  SSL_CERT_FILE=$work/tls/root.pem transmit wrong-name
  check "a certificate for another name fails the dial" 106 $?
  check "the modem says the certificate failed" 1 "$(grep -c 'the certificate: ' "$work/wrong-name.out")"
  check "the details say it is for another name" 1 \
    "$(grep -c "The service's certificate is for another name." "$work/wrong-name.out")"
  check "nothing more is stored" 3 "$(complete)"
  stop_service

  start_service 0 --tls-listen 127.0.0.1:0 --cert "$work/tls/expired-chain.pem" --key "$work/tls/expired.key"
  ini "5551234=tls:localhost:$tls_port"
  SSL_CERT_FILE=$work/tls/root.pem transmit expired
  check "an expired certificate fails the dial" 106 $?
  check "the details say it has expired" 1 \
    "$(grep -c "The service's certificate has expired or is not valid yet." "$work/expired.out")"
  check "nothing more is stored either" 3 "$(complete)"
fi
stop_service

# --customer takes the whole code as korvel-service call does: the same customer.
start_service 0
ini "5551234=tcp:127.0.0.1:$port"
transmit whole-code 555-1234 0814711
check "the whole customer code is taken as it is" "0814711" "$(sql "SELECT customer FROM calls ORDER BY id DESC LIMIT 1")"
stop_service
[ "$fail" -eq 0 ] || for f in "$work"/*.out "$work/service.log"; do echo "== $f"; cat "$f"; done
exit $fail

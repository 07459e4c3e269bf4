#!/usr/bin/env bash
# korvel-line's numbers and `korvel-service call` over TLS to a korvel-service
# with certificates made here (tests/posix/tls_certs.sh): pinned by
# --fingerprint, and by the roots (SSL_CERT_FILE) and the host name. A wrong
# pin, an untrusted certificate or a --fingerprint that is not one fail the
# dial or the call, and nothing more is stored; korvel-line says NO CARRIER
# and its log says why.
# usage: line_tls.sh KORVEL KORVEL_LINE KORVEL_SERVICE TLS_CERTS
set -uo pipefail
korvel=$1 line=$2 service=$3 certs_script=$4
work=$(mktemp -d)
trap 'stop_line; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
source "$(dirname "$0")/service.sh"   # its check counts into $fail
export KORVEL_COM1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port
unset SSL_CERT_FILE SSL_CERT_DIR
mkdir "$work/tls"
"$certs_script" "$work/tls" >/dev/null || exit 1
pin=$(cat "$work/tls/fingerprint")
wrong=$(openssl x509 -in "$work/tls/stranger.pem" -noout -fingerprint -sha256 | sed 's/.*=//')

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\n' >"$card"
complete() { sql "SELECT count(*) FROM calls WHERE outcome = 'complete'"; }
# roots_are FILE: SSL_CERT_FILE names that file of $work/tls, or is unset.
roots_are() {
  if [ -n "$1" ]; then export SSL_CERT_FILE=$work/tls/$1; else unset SSL_CERT_FILE; fi
}

# transmit NAME: the card through $work/NAME/com1; answers the CLI's status.
transmit() {
  KORVEL_COM1=$work/$1/com1
  "$korvel" transmit "$card" --phone 5551234 --customer A12 --verbosity 1 --dial-tries 1 >"$work/$1/korvel" 2>&1
}

start_service 0 --tls-listen 127.0.0.1:0 --cert "$work/tls/chain.pem" --key "$work/tls/server.key"

# korvel-line: NAME, what SSL_CERT_FILE is, the entry and its options.
while IFS='|' read -r name roots entry pinning status stored reason; do
  roots_are "$roots"
  start_line "$name" --dial "5551234=${entry/PORT/$tls_port}" $pinning --answer-after 500
  transmit "$name"
  check "$name: the registration answers" "$status" $?
  check "$name: complete calls stored" "$stored" "$(complete)"
  [ -n "$reason" ] && check "$name: korvel-line says why" 1 "$(grep -c "${entry/PORT/$tls_port}: unreachable: $reason" "$work/$name/log")"
  [ "$status" = 106 ] && check "$name: the modem said NO CARRIER" 1 "$(grep -c 'the modem answered NO CARRIER' "$work/$name/korvel")"
  stop_line
done <<EOF2
pinned||tls:127.0.0.1:PORT|--fingerprint $pin|0|1|
pinned in lower case without colons||tls:127.0.0.1:PORT|--fingerprint $(echo "$pin" | tr -d : | tr A-F a-f)|0|2|
by the roots and the name|root.pem|tls:localhost:PORT||0|3|
a wrong pin||tls:127.0.0.1:PORT|--fingerprint $wrong|106|3|the certificate does not match
no root to trust||tls:localhost:PORT||106|3|the certificate: unable to get local issuer certificate
EOF2

"$line" --link COM1="$work/bad" --dial 5551234=tls:127.0.0.1:1 --fingerprint 4F:1A 2>"$work/bad.err"
check "korvel-line refuses a --fingerprint that is not one" 2 $?

# korvel-service call: NAME, SSL_CERT_FILE, the address and options.
while IFS='|' read -r name roots address pinning status stored; do
  roots_are "$roots"
  "$service" call "${address/PORT/$tls_port}" "$card" $pinning 2>"$work/call.err"
  check "call $name: exit status" "$status" $?
  check "call $name: complete calls stored" "$stored" "$(complete)"
done <<EOF2
pinned||tls:127.0.0.1:PORT|--fingerprint $pin|0|4
by the roots and the name|root.pem|tls:localhost:PORT||0|5
a wrong pin||tls:127.0.0.1:PORT|--fingerprint $wrong|1|5
no root to trust||tls:localhost:PORT||1|5
a fingerprint that is not one||tls:127.0.0.1:PORT|--fingerprint 4F:1A|2|5
EOF2
roots_are ""
"$service" call "tcp:127.0.0.1:$port" "$card"
check "call tcp: the plain listener takes the card" 0 $?
check "call tcp: complete calls stored" 6 "$(complete)"
stop_service
[ "$fail" -eq 0 ] || for f in "$work"/*/log "$work"/*/korvel "$work/service.log" "$work/call.err"; do echo "== $f"; cat "$f"; done
exit $fail

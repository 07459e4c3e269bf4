#!/usr/bin/env bash
# korvel-service's TLS listener as OpenSSL's own tools meet it, with
# certificates made here (tests/posix/tls_certs.sh): the options that go
# together and starts that cannot load the certificate or key (the reason
# given, the key never shown, no store made); the ready file of both
# listeners and of TLS alone; openssl s_client verifying the chain against
# the root alone over TLS 1.2 and 1.3, and refused over TLS 1.1; a card
# registered through socat's TLS client stored equal beside a plain one in
# the same store; plain bytes on the TLS port, a caller that never shakes
# hands and BUSY over TLS, none of them stored.
# usage: service_tls.sh KORVEL_SERVICE
set -uo pipefail
service=$1
work=$(mktemp -d)
helpers=()
trap 'exec 4>&- 2>/dev/null; kill "${helpers[@]}" 2>/dev/null; stop_tls_relay; stop_service; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"   # its check counts into $fail
certs=$work/certs
mkdir "$certs"
"$(dirname "$0")/../posix/tls_certs.sh" "$certs" || exit 1
tls=(--cert "$certs/chain.pem" --key "$certs/server.key")
verify=(-CAfile "$certs/root.pem" -verify_hostname localhost -verify_return_error)

# The key's own lines (not its PEM armour) found in FILE: answers how many.
key_lines_in() {
  local found=0 line
  while read -r line; do
    case $line in -----*) ;; *) grep -qF "$line" "$1" && found=$((found + 1)) ;; esac
  done <"$certs/server.key"
  echo "$found"
}

"$service" --tls-listen 127.0.0.1:0 --db "$work/none.db" 2>"$work/err"
check "--tls-listen without --cert and --key" "2|--tls-listen, --cert and --key go together" \
  "$?|$(sed 's/^korvel-service: //' "$work/err")"
"$service" --listen 127.0.0.1:0 "${tls[@]}" --db "$work/none.db" 2>/dev/null
check "--cert and --key without --tls-listen" 2 $?
while IFS='|' read -r what cert key reason; do
  "$service" --tls-listen 127.0.0.1:0 --cert "$certs/$cert" --key "$certs/$key" --db "$work/none.db" 2>"$work/err"
  check "$what: the start fails" 1 $?
  check "$what: the reason" 1 "$(grep -c "^korvel-service: $certs/$reason" "$work/err")"
  check "$what: no line of the key shown" 0 "$(key_lines_in "$work/err")"
done <<'EOF'
no certificate file|none.pem|server.key|none.pem: No such file or directory
a key that is not the certificate's|chain.pem|stranger.key|stranger.key: not the key of the certificate in
a key where the certificate goes|server.key|server.key|server.key: not a certificate chain
EOF
check "no store made by a start that failed" no "$([ -e "$work/none.db" ] && echo yes || echo no)"

# start_tls [options]: the service with its TLS listener (and whatever else
# options say) on free ports; sets $port (empty without --listen) and $tls_port.
start_tls() {
  rm -f "$work/port"
  "$service" --tls-listen 127.0.0.1:0 "${tls[@]}" --db "$work/service.db" --ready-file "$work/port" "$@" \
    2>>"$work/service.log" &
  service_pid=$!
  await_ready "$work/port" "$work/service.log" "the TLS service"
  port=$(sed -n 's/^tcp:.*:\([0-9]*\)$/\1/p' "$work/port")
  tls_port=$(sed -n 's/^tls:.*:\([0-9]*\)$/\1/p' "$work/port")
}

start_tls
check "the ready file of TLS alone" "tls:127.0.0.1:$tls_port" "$(cat "$work/port")"
stop_service

start_tls --listen 127.0.0.1:0 --idle 1000
check "the ready file: the plain listener, then the TLS one" "tcp:127.0.0.1:$port|tls:127.0.0.1:$tls_port" \
  "$(paste -sd'|' "$work/port")"
for version in 1_2 1_3; do
  openssl s_client -connect "127.0.0.1:$tls_port" "${verify[@]}" -tls$version -showcerts </dev/null \
    >"$work/s_client" 2>&1
  check "TLS ${version/_/.}: verified against the root alone" "0|Verify return code: 0 (ok)" \
    "$?|$(grep -o 'Verify return code: .*' "$work/s_client" | head -1)"
  check "TLS ${version/_/.}: the chain sent" 2 "$(grep -c 'BEGIN CERTIFICATE' "$work/s_client")"
  check "TLS ${version/_/.}: the protocol" "TLSv${version/_/.}" \
    "$(sed -n 's/^New, \(TLSv[0-9.]*\),.*/\1/p' "$work/s_client")"
done
openssl s_client -connect "127.0.0.1:$tls_port" -tls1_1 -cipher DEFAULT@SECLEVEL=0 </dev/null >"$work/s_client" 2>&1
check "TLS 1.1 refused" "1|1" "$?|$(grep -c 'alert protocol version' "$work/s_client")"

# socat's TLS client between korvel-service's plain caller and the TLS port.
start_tls_relay "$tls_port" "$certs/root.pem"
make_cards 2
"$service" call "127.0.0.1:$relay" "$work/card.1" --customer 08111 2>>"$work/callers.log"
check "a card through TLS taken" 0 $?
"$service" call "127.0.0.1:$port" "$work/card.2" --customer 08112 2>>"$work/callers.log"
check "a card over plain TCP taken" 0 $?
# (each s_client above was a call too, with nothing said)
check "both stored complete in one store" "08111 08112" \
  "$(sql "SELECT customer FROM calls WHERE outcome = 'complete' ORDER BY customer" | paste -sd' ')"
check "every card equal to its file" 0 "$(complete_cards_match)"

before=$(sql "SELECT count(*) FROM calls")
"$service" call "127.0.0.1:$tls_port" "$work/card.1" --customer 08119 2>>"$work/callers.log"
check "a plain caller on the TLS port fails" 1 $?
exec 5<>"/dev/tcp/127.0.0.1/$tls_port"
timeout 20 cat <&5 >/dev/null
check "a caller that never shakes hands is dropped at the bound" 0 $?
exec 5<&-
check "neither stored" "$before" "$(sql "SELECT count(*) FROM calls")"
stop_tls_relay
stop_service

# With one line, held by a TLS caller: a TLS caller hears BUSY, and so does
# a plain one.
start_tls --listen 127.0.0.1:0 --max-calls 1
before=$(sql "SELECT count(*) FROM calls")
mkfifo "$work/hold"
openssl s_client -connect "127.0.0.1:$tls_port" "${verify[@]}" -ign_eof <"$work/hold" >"$work/holder" 2>&1 &
helpers+=($!)
exec 4>"$work/hold"
for _ in $(seq 400); do grep -q 'Verify return code' "$work/holder" && break; sleep 0.05; done
check "BUSY over TLS" BUSY \
  "$(timeout 20 openssl s_client -connect "127.0.0.1:$tls_port" "${verify[@]}" -quiet </dev/null 2>/dev/null)"
"$service" call "127.0.0.1:$port" "$work/card.2" --customer 08112 2>>"$work/callers.log"
check "BUSY for a plain caller beside" 3 $?
exec 4>&-
stop_service
check "no call stored: the holder sent no line, the others were refused" "$before" \
  "$(sql "SELECT count(*) FROM calls")"
check "the service's log shows no line of the key" 0 "$(key_lines_in "$work/service.log")"
[ "$fail" -eq 0 ] || { cat "$work/service.log" "$work/callers.log"; exit 1; }

#!/bin/sh
# Certificates for the tests of TLS, made at run time with the openssl
# command: in FOLDER, root.pem (what a caller trusts), ca.pem (an authority
# the root signed), server.pem and server.key (the service's certificate,
# signed by that authority, for localhost and 127.0.0.1), chain.pem
# (server.pem, then ca.pem: a caller that trusts the root alone verifies
# the service only when it sends the chain), stranger.pem and stranger.key
# (self-signed for the same names, trusted by no one), other.pem and
# other.key (of the same authority, for other.test only), expired.pem and
# expired.key (of the same authority, for the same names, expired a day
# ago), other-chain.pem and expired-chain.pem (each with ca.pem) and
# fingerprint (the SHA-256 of server.pem as "4F:1A:...", 32 pairs). P-256
# keys: a few milliseconds each. tls_certs.h runs it for the C++ tests.
# usage: tls_certs.sh FOLDER
set -eu
cd "$1"
# openssl's chatter kept apart, shown only when it failed
trap '[ $? -eq 0 ] || cat openssl.log >&2' EXIT
key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'
ca='basicConstraints=critical,CA:TRUE'
names='subjectAltName=DNS:localhost,IP:127.0.0.1'
printf '%s\nkeyUsage=critical,keyCertSign,cRLSign\n' "$ca" >ca.ext
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n%s\n' "$names" >server.ext
printf 'basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.test\n' >other.ext
# shellcheck disable=SC2086
{
  openssl req -x509 $key -keyout root.key -out root.pem -days 30 -subj '/CN=Korvel test root' \
    -addext "$ca" -addext keyUsage=critical,keyCertSign,cRLSign
  openssl req -new $key -keyout ca.key -out ca.csr -subj '/CN=Korvel test authority'
  openssl x509 -req -in ca.csr -CA root.pem -CAkey root.key -set_serial 2 -days 30 -extfile ca.ext -out ca.pem
  openssl req -new $key -keyout server.key -out server.csr -subj '/CN=localhost'
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 30 -extfile server.ext \
    -out server.pem
  openssl req -x509 $key -keyout stranger.key -out stranger.pem -days 30 -subj '/CN=localhost' -addext "$names"
  openssl req -new $key -keyout other.key -out other.csr -subj '/CN=other.test'
  openssl x509 -req -in other.csr -CA ca.pem -CAkey ca.key -set_serial 4 -days 30 -extfile other.ext -out other.pem
  # A negative count of days puts the end before the start: expired since yesterday.
  openssl req -new $key -keyout expired.key -out expired.csr -subj '/CN=localhost'
  openssl x509 -req -in expired.csr -CA ca.pem -CAkey ca.key -set_serial 5 -days -1 -extfile server.ext \
    -out expired.pem
} 2>>openssl.log
cat server.pem ca.pem >chain.pem
cat other.pem ca.pem >other-chain.pem
cat expired.pem ca.pem >expired-chain.pem
openssl x509 -in server.pem -noout -fingerprint -sha256 | sed 's/.*=//' >fingerprint

#!/usr/bin/env bash
# Plain callers of one korvel-service while FLOODERS processes flood its TLS
# listener with canned ClientHellos (an RSA 2048 certificate, whose
# signature is what a handshake costs the service most): every caller
# registers, none hears BUSY, and the flood's connections and the callers'
# times, without the flood and with it, are printed side by side.
# usage: handshake_flood.sh KORVEL_SERVICE [CALLERS [SECONDS [FLOODERS]]]
set -uo pipefail
service=$1 callers=${2:-20} seconds=${3:-6} flooders=${4:-2}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'stop_service; rm -rf "$work"' EXIT
source "$here/service.sh"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 -subj /CN=localhost \
  >/dev/null 2>&1
make_cards "$callers"
start_service 0 --quiet --tls-listen 127.0.0.1:0 --cert "$work/cert.pem" --key "$work/key.pem"

# callers ROUND: each caller registers its card in turn, one after another
# for as long as the round lasts (at least once); each call's time in ms,
# and its answer, in $work/ROUND.times.
callers() {
  local round=$1 until=$(( $(date +%s%N) + seconds * 1000000000 ))
  one() {
    local start status
    while :; do
      start=$(date +%s%N)
      "$service" call "127.0.0.1:$port" "$work/card.$1" --customer "0811$1" 2>>"$work/callers.log"
      status=$?
      echo "$(( ($(date +%s%N) - start) / 1000000 )) $status" >>"$work/$round.times"
      [ "$(date +%s%N)" -lt "$until" ] || break
    done
  }
  local pids=()
  for i in $(seq "$callers"); do
    one "$i" &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
}
# figures ROUND: calls, median and slowest ms, and the calls that did not answer 0.
figures() {
  sort -n "$work/$1.times" | awk '{ t[NR] = $1; if ($2 != 0) bad++ }
    END { printf "%d calls, median %d ms, slowest %d ms, %d not answered 0\n", NR, t[int((NR + 1) / 2)], t[NR], bad }'
}

callers quiet
floods=()
for i in $(seq "$flooders"); do
  python3 "$here/handshake_flood.py" 127.0.0.1 "$tls_port" "$seconds" >"$work/flood.$i" &
  floods+=($!)
done
callers flooded
for pid in "${floods[@]}"; do wait "$pid"; done
echo "without the flood: $(figures quiet)"
echo "with $flooders flooders: $(figures flooded); $(cat "$work"/flood.* | awk '{ n += $1 } END { print n }') handshakes started in ${seconds} s"
check "every call answered 0 without the flood" 0 "$(awk '$2 != 0' "$work/quiet.times" | wc -l)"
check "every call answered 0 during the flood (none heard BUSY)" 0 "$(awk '$2 != 0' "$work/flooded.times" | wc -l)"
[ "$fail" -eq 0 ] || tail -n 20 "$work/callers.log" "$work/service.log"
exit $fail

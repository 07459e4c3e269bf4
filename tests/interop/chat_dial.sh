#!/usr/bin/env bash
# pppd's chat dials through korvel-line on a pty as it dials a real modem:
# the init strings of dialer profiles, a dial that ends in CONNECT, a busy
# number and an unknown command as its ABORT strings see them. chat reads
# and writes only the pty behind the link, which this script opens for it.
# Each chat ends by closing the port, a DTR drop: the call is hung up and
# stored, and the next chat finds the modem on hook.
# usage: chat_dial.sh KORVEL_LINE
set -uo pipefail
line=$1
command -v chat >/dev/null || { echo "skipped: no chat (Debian's ppp package)"; exit 77; }
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"

mkdir -p "$work/chat"
"$line" --link COM1="$work/chat/com1" --db "$work/chat/db" --ready-file "$work/chat/ready" --answer-after 500 \
  --busy 5550000 --log >"$work/chat/out" 2>"$work/chat/log" &
line_pid=$!
for _ in $(seq 600); do [ -s "$work/chat/ready" ] && break; sleep 0.05; done
slave=$(head -n 1 "$work/chat/ready" 2>/dev/null)
# The link must lead to the tool's own pty, and nowhere else.
case "$slave" in
  /dev/pts/*) [ "$(readlink "$work/chat/com1")" = "$slave" ] || { echo "FAILED: the link is not the pty"; exit 1; } ;;
  *) echo "FAILED: korvel-line did not start"; cat "$work/chat/log"; exit 1 ;;
esac

# dial NAME SCRIPT: chat with SCRIPT on the port; answers chat's exit status.
# The next chat starts once korvel-line has seen this one close the port: a
# port opened again before that would find the modem still in the call.
closes=0
dial() {
  printf '%s\n' "$2" >"$work/$1.chat"
  chat -v -V -s -S -t 20 -f "$work/$1.chat" <"$work/chat/com1" >"$work/chat/com1" 2>"$work/$1.log"
  local status=$?
  closes=$((closes + 1))
  for _ in $(seq 400); do [ "$(grep -c 'COM1 closed' "$work/chat/log")" -ge $closes ] && break; sleep 0.05; done
  return $status
}

dial plain "ABORT BUSY ABORT 'NO CARRIER' '' ATZ OK AT&F&C1&D2 OK ATDT5551234 CONNECT"
check "chat's dial ends in CONNECT" 0 $?

# The profile a dialer package writes: a second call, after the first was
# hung up by the close. chat takes "\\" for a backslash.
dial profile "ABORT BUSY ABORT 'NO CARRIER' ABORT ERROR '' ATZ OK 'ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0' OK
'AT&K3\\\\N3%C1+IFC=2,2' OK ATI3 KORVEL ATS7? 050 ATDT5551234 CONNECT"
check "a dialer profile's init strings and dial end in CONNECT" 0 $?

dial busy "ABORT BUSY ABORT 'NO CARRIER' '' AT OK ATDT5550000 CONNECT"
check "a busy number is chat's first ABORT string" 4 $?

dial unknown "ABORT BUSY ABORT ERROR '' ATY9 OK"
check "an unknown command is ERROR, chat's second ABORT string" 5 $?

# Both calls were hung up at the close, and stored.
for _ in $(seq 200); do [ "$(grep -c 'call ended' "$work/chat/log")" -ge 2 ] && break; sleep 0.05; done
check "both calls are stored, hung up by the close" 2 "$("$line" cards --db "$work/chat/db" | grep -c '^call [0-9]*: partial')"
[ $failed -eq 0 ] || { cat "$work/chat/log"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; }
stop_line
exit $failed

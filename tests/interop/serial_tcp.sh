#!/usr/bin/env bash
# korvel-line's modem on a TCP port, the serial port of a PC emulator that
# connects to a socket; socat stands in for the emulator, a pty on one side
# and the connection on the other. As an emulator's connection outlives the
# guest's opens and closes of its port, socat's outlives the programs' on
# the pty (ignoreeof): the library closes the port after its modem search
# and opens it again to dial. The native command line registers a card
# through it; a connection that ends mid-dial abandons the dial, as a DTR
# drop does, and the next finds the modem in command mode; a second
# connection while one is open is refused.
# usage: serial_tcp.sh KORVEL KORVEL_LINE
set -uo pipefail
korvel=$1 line=$2
command -v socat >/dev/null || { echo "skipped: no socat"; exit 77; }
work=$(mktemp -d)
socat_pid=
trap 'exec 5>&- 6>&- 7>&- 2>/dev/null; [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null; stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"
export KORVEL_COM1=$work/com1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port

mkdir -p "$work/tcp"
"$line" --tcp COM1=127.0.0.1:0 --db "$work/tcp/db" --ready-file "$work/ready" --answer-after 3000 --log \
  >"$work/out" 2>"$work/log" &
line_pid=$!
for _ in $(seq 600); do [ -s "$work/ready" ] && break; sleep 0.05; done
address=$(head -n 1 "$work/ready" 2>/dev/null)
case "$address" in
  127.0.0.1:[1-9]*) ;;
  *) echo "FAILED: korvel-line did not start"; cat "$work/log"; exit 1 ;;
esac
check "the address chosen is shown" 1 "$(grep -cx "COM1 127.0.0.1:0 -> $address" "$work/out")"
port=${address#*:}

# emulator: the serial port at $work/com1, connected once a program opens it.
emulator() {
  rm -f "$work/com1"
  socat PTY,link="$work/com1",raw,echo=0,wait-slave,ignoreeof "TCP:$address" 2>>"$work/socat.log" &
  socat_pid=$!
  for _ in $(seq 200); do [ -e "$work/com1" ] && return 0; sleep 0.05; done
  echo "FAILED: socat made no pty"
  exit 1
}
closes=0
# Ends the emulator's connection, and waits until korvel-line has seen it.
hang_up() {
  closes=$((closes + 1))
  kill "$socat_pid"
  wait "$socat_pid" 2>/dev/null
  socat_pid=
  for _ in $(seq 400); do [ "$(grep -c 'COM1 closed' "$work/log")" -ge $closes ] && return 0; sleep 0.05; done
  echo "FAILED: korvel-line did not see the connection end"
  failed=1
}

card=$work/card.txt
printf 'Name: Mary Sample\r\nSerial: ET-0001\r\n' >"$card"
emulator
"$korvel" transmit "$card" --phone 5551234 --customer A12 --verbosity 1 >"$work/korvel" 2>&1
check "the registration through the TCP port answers 0" 0 $?
hang_up
for _ in $(seq 200); do grep -q 'service: call ended' "$work/log" && break; sleep 0.05; done
check "the stored card is the card in text mode" "$(printf 'Name: Mary Sample\nSerial: ET-0001\n' | od -c)" \
  "$(stored_card tcp | od -c)"

# A program that dials, then closes the port before the call comes.
emulator
exec 5<>"$work/com1"
printf 'ATDT5551234\r' >&5
for _ in $(seq 200); do [ "$(grep -c 'COM1 dialling 5551234' "$work/log")" -ge 2 ] && break; sleep 0.05; done
hang_up
exec 5>&-
check "the end of the connection abandons the dial" 2 "$(grep -c 'COM1 on hook, command mode' "$work/log")"
sleep 3.5   # past the ring time: a modem left dialling would be online by now

# The next connection, straight over TCP, finds it in command mode; a
# second one meanwhile is closed at once.
exec 6<>"/dev/tcp/127.0.0.1/$port"
for _ in $(seq 200); do [ "$(grep -c 'COM1 opened' "$work/log")" -ge 3 ] && break; sleep 0.05; done
exec 7<>"/dev/tcp/127.0.0.1/$port"
read -r -t 10 -N 1 refused <&7
check "a second connection is closed at once" "1 " "$? ${refused:-}"
check "and korvel-line says so" 1 "$(grep -c 'COM1 refused a second connection' "$work/log")"
exec 7>&-
printf 'AT\r' >&6
read -r -t 10 -N 9 answer <&6
check "the next connection finds the modem answering OK" "$(printf 'AT\r\r\nOK\r\n' | od -c)" \
  "$(printf '%s' "${answer:-}" | od -c)"
check "no call came of the abandoned dial" 1 "$("$line" cards --db "$work/tcp/db" | grep -c '^call ')"
exec 6>&-
[ $failed -eq 0 ] || { cat "$work/log" "$work/korvel" "$work/socat.log" 2>/dev/null; }
stop_line
exit $failed

#!/usr/bin/env bash
# The dialers of the Debian archive dial through korvel-line on a pty as
# they dial a real modem, each with a configuration of its own in the run's
# folder (its HOME, locks and logs there too): wvdial with a config that
# names the pty, stopped at CONNECT before it would start pppd; minicom in
# script mode with the init string its setup offers; cu with the stock
# Hayes dialer; chat with the init strings of the modem families in
# dialer_inits.txt. Each reaches CONNECT on the service's number and BUSY on
# a busy one. A family whose init is answered ERROR is named with the
# commands that are ERROR on their own.
# usage: dialers.sh KORVEL_LINE wvdial|minicom|cu|chat
set -uo pipefail
line=$1 dialer=$2
phone=5551234 busy=5550000
case "$dialer" in
  wvdial) need=wvdial ;;
  minicom) need="minicom script" ;;
  cu) need=cu ;;
  chat) need=chat ;;
  *) echo "usage: dialers.sh KORVEL_LINE wvdial|minicom|cu|chat"; exit 2 ;;
esac
for tool in $need; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
work=$(mktemp -d)
trap 'stop_line; rm -rf "$work"' EXIT
source "$(dirname "$0")/line.sh"

# The port's name is the run's own: wvdial locks it in /var/lock by that name.
mkdir -p "$work/line"
port=$work/line/modem$$
"$line" --link COM1="$port" --db "$work/line/db" --ready-file "$work/line/ready" --answer-after 500 \
  --busy $busy --log >"$work/line/out" 2>"$work/line/log" &
line_pid=$!
for _ in $(seq 600); do [ -s "$work/line/ready" ] && break; sleep 0.05; done
slave=$(head -n 1 "$work/line/ready" 2>/dev/null)
# The link must lead to the tool's own pty, and nowhere else.
case "$slave" in
  /dev/pts/*) [ "$(readlink "$port")" = "$slave" ] || { echo "FAILED: the link is not the pty"; exit 1; } ;;
  *) echo "FAILED: korvel-line did not start"; cat "$work/line/log"; exit 1 ;;
esac

# on_hook: waits until korvel-line has seen the port closed as often as
# opened, so that the next dialer finds the modem on hook.
on_hook() {
  local opened
  for _ in $(seq 400); do
    opened=$(grep -c 'COM1 opened' "$work/line/log")
    [ "$(grep -c 'COM1 closed' "$work/line/log")" -ge "$opened" ] && return 0
    sleep 0.05
  done
}

# answer FILE: the modem's answer to the dial as FILE shows it (CONNECT,
# BUSY, NO CARRIER or ERROR), or the dialer's own complaint.
answer() {
  grep -a -o -m 1 -E '^(CONNECT|BUSY|NO CARRIER|ERROR)|Bad init string|Modem not responding|Got "[^"]*"' "$1"
}

# wvdial_dial NAME NUMBER [INIT]: wvdial dials NUMBER with the init strings of a
# config as wvdialconf writes it, and a user's Init3 line if given; it is
# stopped at CONNECT, while it waits for the login prompt, so that pppd is
# never started. Its PPPD Path is a stand-in that would leave a mark.
wvdial_dial() {
  local dir=$work/wvdial/$1 pid
  mkdir -p "$dir"
  printf '#!/bin/sh\ntouch "%s/pppd-started"\nexit 1\n' "$dir" >"$dir/no-pppd"
  chmod +x "$dir/no-pppd"
  # wvdial wants a login for pppd before it dials; none is ever used.
  {
    echo '[Dialer Defaults]'
    echo "Modem = $port"
    echo 'Init1 = ATZ'
    echo 'Init2 = ATQ0 V1 E1 S0=0 &C1 &D2 +FCLASS=0'
    [ -n "${3:-}" ] && echo "Init3 = $3"
    echo "Phone = $2"
    echo 'Username = korvel'
    echo "Password = unused-$RANDOM$RANDOM"
    echo 'Carrier Check = no'
    echo 'Dial Attempts = 1'
    echo 'Abort on Busy = on'
    echo "PPPD Path = $dir/no-pppd"
  } >"$dir/wvdial.conf"
  # Whether its tasks' stacks pass their check (an assertion of WvTaskMan,
  # wvdial's own fault whatever the modem says) depends on where its stack
  # lies: it runs without address randomization and with an environment of
  # its own, so that the layout is the same under every test runner, and a
  # run that still ends so is run again.
  local try
  for try in 1 2 3; do
    env -i HOME="$dir" PATH=/usr/sbin:/usr/bin:/sbin:/bin setarch "$(uname -m)" -R \
      wvdial -C "$dir/wvdial.conf" >"$dir/out" 2>&1 &
    pid=$!
    for _ in $(seq 600); do
      grep -q '^CONNECT' "$dir/out" && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.05
    done
    kill $pid 2>/dev/null
    wait $pid 2>/dev/null
    on_hook
    grep -q 'WvTaskMan.*Assertion' "$dir/out" || break
    cp "$dir/out" "$dir/out.wvtask$try"
    rm -f "/var/lock/LCK..${port##*/}"   # the lock of the wvdial that died
  done
  answer "$dir/out"
}

# minicom_dial NAME NUMBER: minicom on the port with the init string its
# setup offers (the package sends none unless told), on a terminal of
# script's; its script reads S7 back (45 once the init is taken), dials
# NUMBER and notes what came; then minicom is left by its keys, so that it
# takes its lock away.
minicom_dial() {
  local dir=$work/minicom/$1 pid
  mkdir -p "$dir/lock"
  cat >"$dir/.minirc.dfl" <<EOF
pu port $port
pu lock $dir/lock
pu minit ~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M
pu mreset ^M~ATZ^M~
EOF
  cat >"$dir/dial" <<EOF
send ATS7?
expect {
  "045" goto dial
  "OK" goto refused
  timeout 10 goto refused
}
refused:
  ! echo "init not taken" >>$dir/noted
dial:
  send ATDT$2
  expect {
    "CONNECT" goto connect
    "BUSY" goto busy
    "NO CARRIER" goto nocarrier
    "ERROR" goto error
    timeout 30 goto none
  }
connect:
  ! echo CONNECT >>$dir/noted
  exit 0
busy:
  ! echo BUSY >>$dir/noted
  exit 0
nocarrier:
  ! echo NO CARRIER >>$dir/noted
  exit 0
error:
  ! echo ERROR >>$dir/noted
  exit 0
none:
  ! echo "no answer to the dial" >>$dir/noted
  exit 1
EOF
  mkfifo "$dir/keys"
  HOME=$dir TERM=vt100 script -qfec "minicom -S $dir/dial" /dev/null <"$dir/keys" >"$dir/screen" 2>&1 &
  pid=$!
  exec 5>"$dir/keys"
  for _ in $(seq 1200); do
    grep -q -E '^(CONNECT|BUSY|NO CARRIER|ERROR|no answer)' "$dir/noted" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  printf '\001q' >&5   # quit without reset, then yes
  sleep 0.5
  printf '\r' >&5
  exec 5>&-
  for _ in $(seq 200); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  on_hook
  paste -s -d ' ' "$dir/noted" 2>/dev/null
}

# cu_dial NAME NUMBER: cu dials NUMBER through a modem port of its own
# config with the stock Hayes dialer, its lock, spool and logs in the run's
# folder; the end of its input ends the call once it says "Connected." (its
# output a line at a time, as on a terminal). Run by root, cu works as the
# uucp user: its folder and the pty are given to it.
cu_dial() {
  local dir=$work/cu/$1 pid
  mkdir -p "$dir/lock" "$dir/spool"
  cat >"$dir/config" <<EOF
lockdir $dir/lock
spool $dir/spool
pubdir $dir/spool
logfile $dir/log
statfile $dir/stats
debugfile $dir/debug
sysfile $dir/sys
portfile $dir/port
dialfile $dir/dial
EOF
  : >"$dir/sys"
  cat >"$dir/port" <<EOF
port korvel
type modem
device $port
speed 115200
dialer hayes
EOF
  cat >"$dir/dial" <<'EOF'
dialer hayes
chat "" ATZ OK ATDT\T CONNECT
chat-fail BUSY
chat-fail NO\sCARRIER
complete \d\d+++\d\dATH\r\c
abort \d\d+++\d\dATH\r\c
EOF
  if [ "$(id -u)" -eq 0 ]; then chmod 711 "$work" && chown -R uucp "$dir" && chown uucp "$slave"; fi
  mkfifo "$dir/keys"
  stdbuf -oL cu -I "$dir/config" -p korvel "$2" <"$dir/keys" >"$dir/out" 2>&1 &
  pid=$!
  exec 5>"$dir/keys"
  for _ in $(seq 600); do
    grep -q -e 'Connected\.' -e 'cu: ' "$dir/out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
  done
  exec 5>&-
  for _ in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  on_hook
  if grep -q 'Connected\.' "$dir/out"; then echo CONNECT; else answer "$dir/out"; fi
}

# chat_run NAME SCRIPT: chat with SCRIPT on the port; answers chat's exit
# status (0 when the last string came, 4 for the first ABORT string, 5 for
# the second, and so on).
chat_run() {
  printf '%s\n' "$2" >"$work/chat/$1.chat"
  chat -v -V -s -S -t 20 -f "$work/chat/$1.chat" <"$port" >"$port" 2>"$work/chat/$1.log"
  local status=$?
  on_hook
  return $status
}

# chat_quoted TEXT: TEXT as a quoted chat string; chat takes "\\" for "\".
chat_quoted() {
  printf "'%s'" "${1//\\/\\\\}"
}

# commands LINE: the commands of an AT line, one a line, blanks dropped; an
# extended one ends at ";" or where its values end.
commands() {
  printf '%s\n' "$1" | tr -d ' ' | awk '{
    s = substr($0, 3)
    while (s != "") {
      if (match(s, /^[+][A-Za-z0-9_]+(=?[?]|=("[^"]*"|[A-Za-z]+[0-9]*[A-Za-z]?)?[0-9,]*)?;?/) ||
          match(s, /^#[^;]*;?/) || match(s, /^[Ss][0-9]+(=[0-9]*|\?)?/) ||
          match(s, /^[$*-][A-Za-z]+(=[0-9,]*)?[0-9]*/) || match(s, /^[&\\%][A-Za-z][0-9]*/) ||
          match(s, /^[A-Za-z][0-9]*/) || match(s, /^./)) {
        c = substr(s, 1, RLENGTH); sub(/;$/, "", c); print c; s = substr(s, RLENGTH + 1)
      }
    }
  }'
}

# refused INIT...: the init lines answered ERROR, each with the commands of
# it that are ERROR on their own.
refused() {
  local init c bad out=""
  for init in "$@"; do
    chat_run init "ABORT ERROR '' ATZ OK $(chat_quoted "$init") OK"
    [ $? -eq 4 ] || continue
    bad=""
    while read -r c; do
      chat_run command "ABORT ERROR '' ATZ OK $(chat_quoted "AT$c") OK"
      [ $? -eq 4 ] && bad+=" $c"
    done < <(commands "$init")
    out+="; ERROR to '$init' (on their own:${bad:- none, only the whole line})"
  done
  out=${out#; }
  echo "${out:-ERROR, though each init line alone is OK}"
}

if [ "$dialer" = wvdial ]; then
  check "wvdial reaches CONNECT" CONNECT "$(wvdial_dial connect $phone)"
  check "wvdial hears BUSY" BUSY "$(wvdial_dial busy $busy)"
  check "wvdial with a country Init line reaches CONNECT" CONNECT "$(wvdial_dial country $phone AT+GCI=B5)"
  check "pppd was never started" "" "$(ls "$work"/wvdial/*/pppd-started 2>/dev/null)"
  check "wvdial left no lock" "" "$(ls "/var/lock/LCK..${port##*/}" 2>/dev/null)"
fi

if [ "$dialer" = minicom ]; then
  check "minicom's init is taken and its dial reaches CONNECT" CONNECT "$(minicom_dial connect $phone)"
  check "minicom's init is taken and its dial hears BUSY" BUSY "$(minicom_dial busy $busy)"
  check "minicom left no lock" "" "$(find "$work/minicom" -path '*/lock/*')"
fi

if [ "$dialer" = cu ]; then
  check "cu with the Hayes dialer reaches CONNECT" CONNECT "$(cu_dial connect $phone)"
  check "cu with the Hayes dialer hears BUSY" 'Got "BUSY"' "$(cu_dial busy $busy)"
  check "cu left no lock" "" "$(find "$work/cu" -path '*/lock/*')"
fi

if [ "$dialer" = chat ]; then
  mkdir -p "$work/chat"
  families=0 passed=0
  while IFS='|' read -r -a fields; do
    name=${fields[0]}
    inits=("${fields[@]:1}")
    families=$((families + 1))
    sent=""
    for init in "${inits[@]}"; do sent+=" $(chat_quoted "$init") OK"; done
    chat_run family "ABORT BUSY ABORT 'NO CARRIER' ABORT ERROR '' ATZ OK$sent ATDT$phone CONNECT"
    to_phone=$?
    chat_run family "ABORT CONNECT ABORT 'NO CARRIER' ABORT ERROR '' ATZ OK$sent ATDT$busy BUSY"
    to_busy=$?
    if [ $to_phone -eq 0 ] && [ $to_busy -eq 0 ]; then
      passed=$((passed + 1))
      echo "ok: $name reaches CONNECT and BUSY"
    elif [ $to_phone -eq 6 ] || [ $to_busy -eq 6 ]; then
      echo "FAILED: $name: $(refused "${inits[@]}")"
      failed=1
    else
      echo "FAILED: $name: chat's status $to_phone on the service's number, $to_busy on the busy one"
      failed=1
    fi
  done < <(grep -v '^#' "$(dirname "$0")/dialer_inits.txt")
  echo "$passed of $families families reach CONNECT and BUSY"
fi

if [ $failed -ne 0 ]; then
  for f in "$work"/*/*/out "$work"/*/*/noted "$work/line/log"; do [ -f "$f" ] && { echo "== $f"; cat -v "$f"; }; done
fi
stop_line
exit $failed

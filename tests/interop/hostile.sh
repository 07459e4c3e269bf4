#!/usr/bin/env bash
# The library through its network modem against far ends that are anything
# but a registration service (hostile_service.py), all at once: each ends
# with its answer within the time a registration of one block can take, in
# bounded memory, and an abort in the middle of a flood is answered at once.
# The native command line, or the DLL under Wine through korvel-host.
# usage: hostile.sh native KORVEL
#        hostile.sh wine WINE_RUN KORVEL_HOST_EXE KORVELLIB_DLL
set -uo pipefail
kind=$1
here=$(dirname "$0")
if [ "$kind" = wine ]; then
  wine_run=$2 host=$3 dll=$4
  dial_tries=3   # korvel-host's
  "$wine_run" --can-run "$host" || exit 77
  # Every transmission of the run in one Wine prefix and server.
  [ -n "${KORVEL_WINE_SESSION:-}" ] || exec "$wine_run" --session "$0" "$@"
else
  korvel=$2
  dial_tries=2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-hostile.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/service.sh"   # check and await_ready; its check counts into $fail

# A registration of one block ends within about a minute whatever the far
# end does (the dial, twenty login tries of a second, three of the block's
# four seconds, the hang-up); memory stays that of an ordinary run.
most_seconds=90
most_kb=200000

card=$work/card.txt
printf 'Name: Mary Sample\nSerial: ET-0001\n' >"$card"

# run NAME MODE [ABORT-AFTER-MS]: a hostile service of MODE, and one
# transmission against it, in the background; its
# "status seconds KB" in $work/NAME.result, the services' connections
# counted in $work/NAME.calls.
run() {
  local name=$1 mode=$2 abort=${3:-} dir=$work/$1
  mkdir "$dir"
  python3 "$here/hostile_service.py" "$mode" "$dir/calls" >"$dir/port" &
  pids+=($!)
  await_ready "$dir/port" "$dir/port" "the hostile service for $name"
  local ini
  ini=$(printf '[Network modem]\r\nPort=1\r\n5551234=tcp:127.0.0.1:%s\r\n' "$(cat "$dir/port")")
  if [ "$kind" = wine ]; then
    cp "$host" "$dll" "$dir/"
    printf '%s' "$ini" >"$dir/KORVELLIB.INI"
    local aborting=()
    [ -n "$abort" ] && aborting=(4 "$abort")
    python3 "$here/hostile_service.py" measure "$dir/result" timeout 300 "$wine_run" "$dir/$(basename "$host")" transmit \
      "Z:${card//\//\\}" 555-1234 A12 "${aborting[@]}" >"$dir/out" 2>&1 &
  else
    printf '%s' "$ini" >"$dir/KORVELLIB.INI"
    local command=("$korvel" transmit "$card" --phone 555-1234 --customer A12 --verbosity 4
      --dial-tries "$dial_tries" --dial-wait 20)
    [ -n "$abort" ] && command=("$here/interrupt_after.sh" "$abort" "${command[@]}")
    KORVEL_INI=$dir/KORVELLIB.INI KORVEL_COM1=$dir/no-port KORVEL_COM2=$dir/no-port KORVEL_COM3=$dir/no-port \
      KORVEL_COM4=$dir/no-port python3 "$here/hostile_service.py" measure "$dir/result" timeout 300 "${command[@]}" \
      >"$dir/out" 2>&1 &
  fi
  pids+=($!)
  runs+=($!)
}
runs=()
run flood flood
run trickle trickle
run long-line long-line
run noise noise
run unasked unasked
run late-busy late-busy
run abort flood 3000
for pid in "${runs[@]}"; do wait "$pid"; done

# outcome NAME: the run's status, and whether it kept within its bounds.
outcome() {
  local status seconds kb
  read -r status seconds kb <"$work/$1/result"
  local bounded=yes
  [ "${seconds%.*}" -lt "$most_seconds" ] && [ "$kb" -lt "$most_kb" ] || bounded="no ($seconds s, $kb KB)"
  echo "$status $bounded"
}
check "a flood of bytes: the login fails, in bounded time and memory" "107 yes" "$(outcome flood)"
check "a trickle of noise: the login fails, in bounded time and memory" "107 yes" "$(outcome trickle)"
check "10 MB without a line end: the login fails, in bounded time and memory" "107 yes" "$(outcome long-line)"
noise=$(outcome noise)
check "Login OK # and 8-bit noise: an answer, in bounded time and memory" "yes" "${noise#* }"
check "ACKs before any block was sent are no answers" "108 yes" "$(outcome unasked)"
check "a service that says BUSY late is busy at the dial" "106 yes" "$(outcome late-busy)"
check "and is dialled again" "$dial_tries" "$(wc -l <"$work/late-busy/calls")"
check "an abort in the middle of a flood ends the transmission" "110 yes" "$(outcome abort)"
read -r _ seconds _ <"$work/abort/result"
check "within moments of the abort" yes "$(awk -v s="$seconds" 'BEGIN { print (s < 8 ? "yes" : "no (" s " s)") }')"
if [ "$fail" -ne 0 ]; then
  for f in "$work"/*/out; do echo "== $f"; tail -20 "$f"; done
fi
exit $fail

# Shared by the load and crash runs through the modem path: one korvel-line
# with a modem on a pty of its own for each caller, every modem dialling the
# service's number over TCP into the korvel-service of service.sh, and the
# korvel command line registering a card through each. Sourced after
# service.sh. Expects $korvel, $line and $work, and $port once the service
# runs.

# The card bytes in a block of the library's 1024, packed (1024 - 1024 / 8 - 9).
per_block=887

line_pid=
# start_modems LINKS: modems at $work/com.1 ... $work/com.LINKS, the number
# 5551234 leading to the service on $port. Each call is answered 0.1 s
# after the dial, and its bytes pass at the speed of a 14400 connection.
start_modems() {
  local links=() i
  # Outside the first devpts the kernel keeps its reserve of ptys back.
  local pty=/proc/sys/kernel/pty free
  free=$(( $(cat $pty/max) - $(cat $pty/reserve) - $(cat $pty/nr) ))
  if [ "$1" -gt "$free" ]; then
    echo "FAIL: $1 modems need as many ptys, and $free are free ($pty/max)"
    exit 1
  fi
  # korvel-line holds a pty, a claim on its path and a call's socket a modem.
  local files=$(( 3 * $1 + 64 ))
  if [ "$(ulimit -n)" -lt "$files" ] && ! ulimit -n "$files" 2>/dev/null; then
    echo "FAIL: $1 modems need $files open files, and ulimit -n is $(ulimit -n)"
    exit 1
  fi
  for i in $(seq "$1"); do links+=(--link "COM$i=$work/com.$i"); done
  "$line" "${links[@]}" --dial "5551234=127.0.0.1:$port" --answer-after 100 --db "$work/line.db" \
    --ready-file "$work/line.ready" --quiet --log 2>>"$work/line.log" &
  line_pid=$!
  await_ready "$work/line.ready" "$work/line.log" korvel-line
}
# wait_opened I: until a program has opened the modem at $work/com.I.
wait_opened() {
  for _ in $(seq 1200); do grep -q " COM$1 opened$" "$work/line.log" && return 0; sleep 0.05; done
  echo "FAIL: nothing opened COM$1"
  exit 1
}
# calls_online: how many modems are in a call, as korvel-line's log tells.
calls_online() {
  awk 'match($0, /COM[0-9]+ /) { com = substr($0, RSTART, RLENGTH) }
       / online$/ { on[com] = 1 } / on hook, command mode$/ { delete on[com] }
       END { print length(on) }' "$work/line.log"
}
stop_modems() {
  [ -n "$line_pid" ] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  line_pid=
}

# transmit I: caller I registers card I as customer 1I (the library puts
# its client code 081 before it), through the modem at $work/com.I as its
# COM1; the other ports lead to nothing. Its reports go to $work/caller.I.
transmit() {
  KORVEL_COM1=$work/com.$1 KORVEL_COM2=$work/no-port KORVEL_COM3=$work/no-port KORVEL_COM4=$work/no-port \
    "$korvel" transmit "$work/card.$1" --phone 5551234 --customer "1$1" --verbosity 1 >>"$work/caller.$1" 2>&1
}

# The callers' reports, after a failed run.
show_callers() {
  for f in "$work"/caller.*; do
    echo "--- ${f##*/}"
    tail -n 5 "$f"
  done
  echo "--- korvel-line"
  tail -n 20 "$work/line.log"
}

# Shared by the registration scripts: korvel-line on a pty for COM1, checks
# that count, and the card as the service stored it. Sourced, not run.
# Needs: $line (korvel-line), $work (a fresh folder).

failed=0
check() {   # what expected got
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected '$2', got '$3'"
    failed=1
  fi
}

# start_line NAME [korvel-line options]: a modem and the service on a new pty
# at $work/NAME/com1, storing into $work/NAME/db; sets line_pid.
start_line() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$line" --link COM1="$work/$name/com1" --db "$work/$name/db" --ready-file "$work/$name/ready" --once \
    --log "$@" >"$work/$name/out" 2>"$work/$name/log" &
  line_pid=$!
  for _ in $(seq 600); do [ -s "$work/$name/ready" ] && return 0; sleep 0.05; done
  echo "FAILED: korvel-line did not start"
  cat "$work/$name/log"
  exit 1
}

stop_line() {
  kill "$line_pid" 2>/dev/null || true
  wait "$line_pid" 2>/dev/null || true
}

# The card of the first stored call, or nothing.
stored_card() {
  "$line" cards --db "$work/$1/db" |
    awk '/^--- the card of call 1,/ { on = 1; next } /^--- end of the card ---$/ { on = 0 } on'
}

# Whether the library's last use of COM1 was a close.
port_closed() {
  grep -E 'COM1 (opened|closed)' "$work/$1/log" | tail -n 1 | grep -q closed && echo yes || echo no
}

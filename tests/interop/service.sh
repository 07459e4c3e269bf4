# Shared by the service's load and crash runs: a korvel-service on a free
# (or given) port of 127.0.0.1 with its store in $work, cards to send, and
# the checks of the store. Expects $service (the binary) and $work.

fail=0
check() {   # what expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}

service_pid=
# start_service PORT [options]: PORT 0 takes any free one; sets $port.
start_service() {
  local want=$1
  shift
  rm -f "$work/port"
  "$service" --listen "127.0.0.1:$want" --db "$work/service.db" --ready-file "$work/port" "$@" \
    2>>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 400); do [ -s "$work/port" ] && break; sleep 0.05; done
  if [ ! -s "$work/port" ]; then
    echo "FAIL: the service did not start on port $want"
    cat "$work/service.log"
    exit 1
  fi
  port=$(cat "$work/port")
}
stop_service() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  service_pid=
}
kill_service() {
  kill -9 "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
  service_pid=
}

# make_cards N: card files $work/card.1 ... of sizes around and across the
# block boundaries, with every printable character.
make_cards() {
  for i in $(seq "$1"); do
    awk -v seed="$i" -v size=$(( (i * 997) % 6000 + (i % 3) * 103 )) \
      'BEGIN { srand(seed); for (k = 0; k < size; k++) printf "%c", (k % 70 == 69) ? 10 : 32 + int(rand() * 95) }' \
      >"$work/card.$i"
  done
}

sql() { sqlite3 -bail "$work/service.db" "$@"; }

integrity() { sql 'PRAGMA integrity_check'; }

# complete_cards_match N: every complete card is its caller's card file byte
# for byte, so no partial call was ever taken for a card. Answers the number
# that do not.
complete_cards_match() {
  local bad=0 id customer
  while IFS='|' read -r id customer; do
    sql "SELECT writefile('$work/stored', text) FROM cards WHERE call = $id" >/dev/null
    cmp -s "$work/stored" "$work/card.${customer#0811}" || bad=$((bad + 1))
  done < <(sql "SELECT id, customer FROM calls WHERE outcome = 'complete'")
  echo "$bad"
}

# has_complete I: whether caller I's card is stored complete.
has_complete() {
  [ "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete' AND customer = '0811$1'")" -ge 1 ]
}

# Shared by the service's load and crash runs: a korvel-service on a free
# (or given) port of 127.0.0.1 with its store in $work, cards to send, and
# the checks of the store. Expects $service (the binary) and $work.

fail=0
check() {   # what expected actual
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}

# await_ready FILE LOG WHAT: a program just started writes FILE once it is
# ready; a run whose program is not ready within 20 s fails, showing LOG.
await_ready() {
  for _ in $(seq 400); do [ -s "$1" ] && return 0; sleep 0.05; done
  echo "FAIL: $3 did not start"
  cat "$2"
  exit 1
}

service_pid=
# start_service PORT [options]: PORT 0 takes any free one; sets $port, and
# $tls_port when options give a TLS listener. The store is $service_db,
# by default $work/service.db.
start_service() {
  local want=$1
  shift
  rm -f "$work/port"
  "$service" --listen "127.0.0.1:$want" --db "${service_db:-$work/service.db}" --ready-file "$work/port" "$@" \
    2>>"$work/service.log" &
  service_pid=$!
  await_ready "$work/port" "$work/service.log" "the service on port $want"
  port=$(sed -n 's/^tcp:.*:\([0-9]*\)$/\1/p' "$work/port")
  tls_port=$(sed -n 's/^tls:.*:\([0-9]*\)$/\1/p' "$work/port")
}

# start_tls_relay TLS_PORT ROOT: socat's TLS client on a free port of
# 127.0.0.1 in front of the service's TLS port, each connection to it one
# session verified against ROOT for the name localhost; sets $relay.
start_tls_relay() {
  socat -d -d TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork \
    "OPENSSL:127.0.0.1:$1,cafile=$2,commonname=localhost,verify=1" 2>"$work/socat.log" &
  relay_pid=$!
  for _ in $(seq 400); do grep -q 'listening on' "$work/socat.log" && break; sleep 0.05; done
  relay=$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' "$work/socat.log" | head -n 1)
  [ -n "$relay" ] || { echo "FAIL: socat did not start"; cat "$work/socat.log"; exit 1; }
}
relay_pid=
stop_tls_relay() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  relay_pid=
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

# make_cards N [PER_BLOCK]: card files $work/card.1 ... , each of its own
# printable characters in lines that end in LF alone, so that a card read in
# text mode is its file. Sizes go around and across the block boundaries;
# given the card bytes a block holds, they are whole blocks, a byte short or
# over.
make_cards() {
  local size
  for i in $(seq "$1"); do
    size=$(( (i * 997) % 6000 + (i % 3) * 103 ))
    [ -n "${2:-}" ] && size=$(( $2 * (i % 7 + 1) + i % 3 - 1 ))
    awk -v seed="$i" -v size="$size" \
      'BEGIN { srand(seed); for (k = 0; k < size; k++) printf "%c", (k % 70 == 69) ? 10 : 32 + int(rand() * 95) }' \
      >"$work/card.$i"
  done
}

# run_callers N COMMAND: COMMAND 1 to COMMAND N, all at once; sets $failed
# (how many did not answer 0) and $elapsed_ms (the time they all took).
run_callers() {
  local start pid pids=()
  start=$(date +%s%N)
  for i in $(seq "$1"); do
    "$2" "$i" &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
}

# stored_once_checks N: after a load run of N callers, each with a customer
# of its own, that every one answered 0 and has its card stored complete,
# once, equal to its file, in a store that passes its integrity check.
stored_once_checks() {
  check "every command line answered 0" 0 "$failed"
  check "one call stored for each caller" "$1" "$(sql "SELECT count(*) FROM calls")"
  check "every caller's card stored complete, once" "$1" \
    "$(sql "SELECT count(DISTINCT customer) FROM calls WHERE outcome = 'complete'")"
  check "no more complete calls than callers" "$1" "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete'")"
  check "every card equal to its file" 0 "$(complete_cards_match)"
  check "integrity" ok "$(integrity)"
}

bad_integrity=0
# kill_and_restart [options]: the service killed, the store's integrity
# checked (counting the failures in $bad_integrity), and the service started
# again on its port and store.
kill_and_restart() {
  kill_service
  [ "$(integrity)" = ok ] || bad_integrity=$((bad_integrity + 1))
  start_service "$port" "$@"
}

sql() { sqlite3 -bail "$work/service.db" "$@"; }

integrity() { sql 'PRAGMA integrity_check'; }

# complete_cards_match: every complete card is its caller's card file byte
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

# crash_checks N KILLS: after a crash run of N callers, each of which made
# $work/taken.I once the card was taken: the store's integrity after every
# kill and at the end, every card taken stored complete, and no complete
# card other than its file. Prints KILLS, what the kills were, and how many
# calls were left partial and complete.
crash_checks() {
  local missing=0 i
  check "the store's integrity after every kill" 0 "$bad_integrity"
  for i in $(seq "$1"); do
    [ -e "$work/taken.$i" ] && has_complete "$i" || missing=$((missing + 1))
  done
  check "every card taken is stored complete" 0 "$missing"
  check "every complete card equal to its file" 0 "$(complete_cards_match)"
  check "integrity at the end" ok "$(integrity)"
  echo "$2; $(sql "SELECT count(*) FROM calls WHERE outcome = 'partial'") calls left partial," \
    "$(sql "SELECT count(*) FROM calls WHERE outcome = 'complete'") complete"
}

#!/usr/bin/env bash
# The web console on a store on PostgreSQL, through the read-only role of
# docs/web-readonly-role.sql: run under postgres.sh, a korvel-service on the
# test role takes a real call, then korvel-service web, logged in as
# korvel_web, serves the CSV that cards --csv gives, and korvel_web can
# change nothing.
#
#   postgres.sh web_postgres.sh KORVEL_SERVICE
set -u
service=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
web_pid=
trap '[ -n "$web_pid" ] && kill "$web_pid" 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/service.sh"
[ -n "${KORVEL_PG:-}" ] || { echo "skipped: run under postgres.sh"; exit 77; }

service_db=$KORVEL_PG
printf 'Name: <b>PostgreSQL</b> caf\xe9\r\n' >"$work/card"
start_service 0 --quiet
"$service" call "127.0.0.1:$port" "$work/card" >/dev/null || check "the call" 0 $?
stop_service

admin="host=$KORVEL_PG_DIR/socket port=5432 dbname=korvel user=korvel_admin"
web_pw=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
psql -X -q -v ON_ERROR_STOP=1 -v owner=korvel -f "$root/docs/web-readonly-role.sql" "$admin" >"$work/psql.log" 2>&1 ||
  { cat "$work/psql.log"; check "the role's SQL runs" 0 1; }
psql -X -q -v ON_ERROR_STOP=1 "$admin" <<<"ALTER ROLE korvel_web PASSWORD '$web_pw';" >>"$work/psql.log" 2>&1
printf '*:*:*:korvel_web:%s\n' "$web_pw" >>"$PGPASSFILE"
web_db="host=$KORVEL_PG_DIR/socket port=5432 dbname=korvel user=korvel_web"

if psql -X -q -v ON_ERROR_STOP=1 "$web_db" <<<"DELETE FROM cards;" >"$work/delete.log" 2>&1; then
  check "korvel_web cannot delete" refused deleted
else
  check "korvel_web cannot delete" 1 "$(grep -c 'read-only transaction\|permission denied' "$work/delete.log")"
fi

printf 'secret\n' | "$service" web-user "$work/users" operator >/dev/null
"$service" web --listen 127.0.0.1:0 --db "$web_db" --users "$work/users" --ready-file "$work/web" 2>"$work/web.log" &
web_pid=$!
await_ready "$work/web" "$work/web.log" "korvel-service web"
address=$(sed 's/^web //' "$work/web")
curl -sf -u operator:secret "http://$address/calls.csv" >"$work/web.csv" || check "the CSV is served" 0 $?
"$service" cards --db "$KORVEL_PG" --csv >"$work/cards.csv"
check "the CSV as cards --csv gives it" "$(od -c "$work/cards.csv")" "$(od -c "$work/web.csv")"
day=$(sed -n '2s/^[^,]*,\([0-9-]*\)T.*/\1/p' "$work/cards.csv")
curl -sf -u operator:secret "http://$address/calls.csv?from=$day&until=$day" >"$work/day.csv"
check "the CSV of the calls' day, found by their start" "$(od -c "$work/cards.csv")" "$(od -c "$work/day.csv")"
curl -sf -u operator:secret "http://$address/day?date=$day" >"$work/day.html"
check "the day counts the registration" 1 "$(grep -c 'Registrations per hour: 1<' "$work/day.html")"
id=$(sed -n '2s/,.*//p' "$work/cards.csv")
curl -sf -u operator:secret "http://$address/call?id=$id" >"$work/call.html"
check "the card, escaped" 1 "$(grep -c '&lt;b&gt;PostgreSQL&lt;/b&gt; caf' "$work/call.html")"
[ "$fail" = 0 ] || cat "$work/web.log"
exit "$fail"

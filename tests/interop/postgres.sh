#!/usr/bin/env bash
# A private PostgreSQL for the tests of the service's PostgreSQL store: a
# cluster of our own made by initdb in a fresh folder, listening only on a
# Unix socket there (listen_addresses is empty: no TCP at all), with a
# superuser korvel_admin and the role the tests use, korvel, which owns the
# database korvel and is no superuser. Each role has a random password,
# found by libpq in a password file ($PGPASSFILE) and never on a command
# line. The system's own clusters, if any, are never touched.
#
#   postgres.sh COMMAND...   runs COMMAND against it, then stops and removes it
#   source postgres.sh; pg_start; ...; pg_stop
#
# Exported while it runs:
#   KORVEL_PG      the connection string of the test role, without password
#   KORVEL_PG_CTL  pg_ctl on this cluster, as its owner (restart -m immediate...)
#   KORVEL_PG_DIR  the whole folder (the server's log is log/server.log)
#   PGPASSFILE     the passwords of both roles
#
# PostgreSQL refuses to run as root. Run as root, the cluster belongs to an
# account the system already has, never one made here: postgres, which
# Debian's package makes, or else nobody; setpriv runs initdb and pg_ctl as
# that account. Without PostgreSQL, or when it cannot start here, the
# harness answers 77 (skip) and says why.
#
# A commit waits for its log to be written (synchronous_commit), but the
# tests run it without fsync: a killed server keeps what the kernel holds of
# its files, which is all their restarts need. KORVEL_PG_FSYNC=on keeps
# fsync on, for a benchmark of what a durable commit costs.

pg_dir=""

# The newest server installed: Debian keeps each major version apart.
pg_bindir() {
  local dir
  dir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -n "$dir" ] && [ -x "$dir/initdb" ]; then
    echo "$dir"
  elif command -v initdb >/dev/null && command -v pg_ctl >/dev/null; then
    dirname "$(command -v initdb)"
  fi
}

pg_start() {
  local bin
  bin=$(pg_bindir)
  if [ -z "$bin" ] || ! command -v psql >/dev/null; then
    echo "skipped: PostgreSQL is not installed (initdb, pg_ctl and psql)" >&2
    return 77
  fi
  KORVEL_PG_DIR=$(mktemp -d /tmp/korvel-pg.XXXXXX)
  pg_dir=$KORVEL_PG_DIR
  local dir=$pg_dir owner="" run=()
  mkdir -p "$dir/data" "$dir/socket" "$dir/log"
  if [ "$(id -u)" -eq 0 ]; then
    owner=nobody
    getent passwd postgres >/dev/null && owner=postgres
    if ! command -v setpriv >/dev/null; then
      echo "skipped: run as root, and no setpriv to run PostgreSQL as $owner" >&2
      pg_stop
      return 77
    fi
    run=(setpriv --reuid="$owner" --regid="$(id -g "$owner")" --clear-groups --)
    chmod 755 "$dir"
    chown "$owner" "$dir/data" "$dir/socket" "$dir/log"
  fi

  local admin_pw role_pw
  admin_pw=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  role_pw=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # initdb reads the superuser's password from a file its owner can read.
  (umask 077; printf '%s\n' "$admin_pw" >"$dir/data.pw")
  [ -n "$owner" ] && chown "$owner" "$dir/data.pw"
  (umask 077; printf '*:*:*:korvel_admin:%s\n*:*:*:korvel:%s\n' "$admin_pw" "$role_pw" >"$dir/pgpass")
  export PGPASSFILE=$dir/pgpass
  unset PGHOST PGHOSTADDR PGPORT PGDATABASE PGUSER PGPASSWORD PGSERVICE PGSERVICEFILE PGOPTIONS

  if ! (cd "$dir" && "${run[@]}" "$bin/initdb" -D "$dir/data" -U korvel_admin --pwfile="$dir/data.pw" \
          --auth=scram-sha-256 --encoding=UTF8 --no-locale --no-sync >"$dir/log/initdb.log" 2>&1); then
    echo "skipped: initdb failed here:" >&2
    cat "$dir/log/initdb.log" >&2
    pg_stop
    return 77
  fi
  rm -f "$dir/data.pw"
  local fsync=off
  [ "${KORVEL_PG_FSYNC:-off}" = on ] && fsync=on
  cat >>"$dir/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$dir/socket'
port = 5432
fsync = $fsync
synchronous_commit = on
max_connections = 20
shared_buffers = 16MB
unix_socket_permissions = 0700
EOF

  cat >"$dir/pg_ctl" <<EOF
#!/bin/sh
cd "$dir" && exec ${run[*]} "$bin/pg_ctl" -D "$dir/data" -l "$dir/log/server.log" -w -t 60 "\$@"
EOF
  chmod 755 "$dir/pg_ctl"
  export KORVEL_PG_CTL=$dir/pg_ctl KORVEL_PG_DIR
  if ! "$KORVEL_PG_CTL" start >"$dir/log/pg_ctl.log" 2>&1; then
    echo "skipped: PostgreSQL did not start here:" >&2
    cat "$dir/log/pg_ctl.log" "$dir/log/server.log" >&2 2>/dev/null
    pg_stop
    return 77
  fi

  # The role's password goes in on psql's input, not on its command line.
  local admin="host=$dir/socket port=5432 dbname=postgres user=korvel_admin"
  if ! psql -X -q -v ON_ERROR_STOP=1 "$admin" >"$dir/log/psql.log" 2>&1 <<EOF
CREATE ROLE korvel LOGIN PASSWORD '$role_pw';
CREATE DATABASE korvel OWNER korvel;
EOF
  then
    echo "postgres.sh: the test role was not made:" >&2
    cat "$dir/log/psql.log" >&2
    pg_stop
    return 1
  fi
  export KORVEL_PG="host=$dir/socket port=5432 dbname=korvel user=korvel"
}

pg_stop() {
  if [ -n "$pg_dir" ]; then
    [ -f "$pg_dir/data/postmaster.pid" ] && "$pg_dir/pg_ctl" stop -m immediate >/dev/null 2>&1
    [ -z "${KORVEL_KEEP_PG:-}" ] && rm -rf "$pg_dir"
    pg_dir=""
  fi
  unset KORVEL_PG KORVEL_PG_CTL
  return 0
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  trap pg_stop EXIT
  trap 'exit 130' INT TERM
  pg_start || exit $?
  "$@"
  exit $?
fi

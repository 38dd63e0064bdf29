#!/usr/bin/env bash
# A throw-away PostgreSQL pair for failover tests: a primary and a synchronous streaming
# standby, each on a free loopback port.
#
#   eval "$(scripts/pg-ha-cluster.sh start)"  # sets TIDEWREN_HA_PG, TIDEWREN_HA_DIR, ...
#   scripts/pg-ha-cluster.sh kill-primary "$TIDEWREN_HA_DIR"
#   scripts/pg-ha-cluster.sh promote "$TIDEWREN_HA_DIR"
#   scripts/pg-ha-cluster.sh stop "$TIDEWREN_HA_DIR"
#
# start: initdb the primary in a new temp dir and start it with synchronous_commit=on and
# synchronous_standby_names=standby, create the database "tidewren_test", pg_basebackup -R
# the standby from it (its primary_conninfo names application_name=standby), start the
# standby, wait until the primary sees it streaming as its synchronous standby, and print
# the export lines: TIDEWREN_HA_PG (the multi-host connection string, both hosts with
# target_session_attrs=read-write), TIDEWREN_HA_DIR, TIDEWREN_HA_PRIMARY_PORT and
# TIDEWREN_HA_STANDBY_PORT.
# kill-primary: SIGKILL the primary's postmaster and its processes, as when its machine dies.
# promote: pg_ctl promote the standby and wait until it takes writes.
# stop: stop both (whatever is left of them) and remove the dir.
#
# The synchronous settings are given to the primary on its command line, not in its
# postgresql.conf, so the standby copied from it does not inherit them: once promoted it
# commits on its own instead of waiting for a standby it does not have.
#
# Both servers run with fsync=off: the test kills processes, not the machine, so what a
# process wrote is in the kernel's page cache and survives it; a commit is acknowledged only
# once the standby has it (synchronous_commit=on), which is what the failover relies on.
# PG_HA_DURABLE=1 keeps fsync on. As root the servers run as the system user tidewren-test
# (initdb refuses root), made when missing. Binaries come from PG_BIN
# (default /usr/lib/postgresql/15/bin).
set -euo pipefail

. "$(dirname "$0")/pg-common.sh"
MARKER=tidewren-pg-ha-cluster
STANDBY_NAME=standby

log() { echo "pg-ha-cluster: $*" >&2; }

# start_server <data dir> <log> <extra options>: starts on a free port, prints the port.
start_server() {
  local data=$1 logfile=$2 extra=$3 port
  local durability="-c fsync=off -c full_page_writes=off"
  if [ "${PG_HA_DURABLE:-}" = 1 ]; then durability=""; fi
  for _ in $(seq 1 10); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_owner "$PG_BIN/pg_ctl" -D "$data" -l "$logfile" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir \
            -c max_connections=200 -c wal_level=replica -c max_wal_senders=4 $durability $extra" \
        start >/dev/null 2>&1; then
      echo "$port"
      return 0
    fi
    log "start of $data on port $port failed; trying another"
  done
  log "$data did not start:"
  cat "$logfile" >&2 || true
  return 1
}

psql_at() {
  local port=$1
  shift
  as_owner "$PG_BIN/psql" -h "$dir" -p "$port" -U "$SUPERUSER" -d postgres -XAtq "$@"
}

start() {
  if [ ! -x "$PG_BIN/initdb" ] || [ ! -x "$PG_BIN/pg_basebackup" ]; then
    log "no PostgreSQL binaries in $PG_BIN (install the Debian package postgresql)"
    exit 1
  fi
  dir=$(make_owned_dir tidewren-pg-ha "$MARKER")
  trap 'stop_dir "$dir"' ERR

  as_owner "$PG_BIN/initdb" -D "$dir/primary" -U "$SUPERUSER" --auth=trust --encoding=UTF8 --locale=C --no-sync \
    >"$dir/initdb.log" 2>&1 || { log "initdb failed:"; cat "$dir/initdb.log" >&2; exit 1; }

  local primary standby
  primary=$(start_server "$dir/primary" "$dir/primary.log" \
    "-c synchronous_commit=on -c synchronous_standby_names=$STANDBY_NAME")
  # Committed locally: there is no standby yet to wait for.
  PGOPTIONS="-c synchronous_commit=local" as_owner "$PG_BIN/createdb" -h "$dir" -p "$primary" -U "$SUPERUSER" "$DB"

  as_owner "$PG_BIN/pg_basebackup" -h 127.0.0.1 -p "$primary" -U "$SUPERUSER" -D "$dir/standby" \
    -R -X stream -c fast --no-sync >"$dir/basebackup.log" 2>&1 ||
    { log "pg_basebackup failed:"; cat "$dir/basebackup.log" >&2; exit 1; }
  # The last setting wins: the primary knows the standby by this application_name.
  echo "primary_conninfo = 'host=127.0.0.1 port=$primary user=$SUPERUSER application_name=$STANDBY_NAME'" |
    as_owner tee -a "$dir/standby/postgresql.auto.conf" >/dev/null
  standby=$(start_server "$dir/standby" "$dir/standby.log" "-c hot_standby=on")

  local state=""
  for _ in $(seq 1 200); do
    state=$(psql_at "$primary" -c \
      "SELECT state || ' ' || sync_state FROM pg_stat_replication WHERE application_name = '$STANDBY_NAME'" || true)
    [ "$state" = "streaming sync" ] && break
    sleep 0.05
  done
  if [ "$state" != "streaming sync" ]; then
    log "the standby is not a streaming synchronous standby (state: '$state'):"
    cat "$dir/standby.log" >&2 || true
    exit 1
  fi
  trap - ERR
  log "primary on 127.0.0.1:$primary, synchronous standby on 127.0.0.1:$standby, in $dir"
  echo "export TIDEWREN_HA_PG='host=127.0.0.1,127.0.0.1 port=$primary,$standby dbname=$DB user=$SUPERUSER target_session_attrs=read-write'"
  echo "export TIDEWREN_HA_DIR='$dir'"
  echo "export TIDEWREN_HA_PRIMARY_PORT=$primary"
  echo "export TIDEWREN_HA_STANDBY_PORT=$standby"
}

check_dir() {
  dir=${1:-${TIDEWREN_HA_DIR:-}}
  if [ -z "$dir" ] || [ ! -f "$dir/$MARKER" ]; then
    log "not a pair dir of this script: '$dir'"
    exit 1
  fi
}

kill_primary() {
  check_dir "$1"
  local pid children
  pid=$(head -n 1 "$dir/primary/postmaster.pid" 2>/dev/null || true)
  if [ -z "$pid" ]; then
    log "the primary is not running"
    exit 1
  fi
  # Its processes first (listed by the postmaster's pid), so none outlives it to answer.
  children=$(ps -o pid= --ppid "$pid" || true)
  kill -KILL "$pid" $children 2>/dev/null || true
  log "killed the primary (postmaster $pid)"
}

promote() {
  check_dir "$1"
  as_owner "$PG_BIN/pg_ctl" -D "$dir/standby" -w -t 60 promote >/dev/null
  log "promoted the standby"
}

stop_dir() {
  local d=$1
  for data in "$d/standby" "$d/primary"; do
    [ -f "$data/postmaster.pid" ] && as_owner "$PG_BIN/pg_ctl" -D "$data" -m immediate -w stop >/dev/null 2>&1 || true
  done
  rm -rf "$d"
}

stop() {
  check_dir "$1"
  stop_dir "$dir"
}

dir=""
case "${1:-}" in
  start) start ;;
  kill-primary) kill_primary "${2:-}" ;;
  promote) promote "${2:-}" ;;
  stop) stop "${2:-}" ;;
  *)
    echo "usage: $0 start | kill-primary DIR | promote DIR | stop DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for the tests.
#
#   eval "$(scripts/pg-cluster.sh start)"   # sets TIDEWREN_TEST_PG and TIDEWREN_PG_DIR
#   scripts/pg-cluster.sh stop "$TIDEWREN_PG_DIR"
#
# start: initdb in a new temp dir, pg_ctl start on a free loopback port with the unix socket
# in that dir, create the database "tidewren_test", and print the export lines of its
# connection string (TIDEWREN_TEST_PG) and of the dir (TIDEWREN_PG_DIR).
# stop: stop the cluster and remove its dir.
#
# initdb refuses to run as root: as root, the cluster runs as the system user tidewren-test,
# made when missing. Binaries come from PG_BIN (default /usr/lib/postgresql/15/bin).
# The cluster skips fsync (its data is thrown away); PG_CLUSTER_DURABLE=1 keeps PostgreSQL's
# durable defaults, for benchmarks.
set -euo pipefail

. "$(dirname "$0")/pg-common.sh"
MARKER=tidewren-pg-cluster

log() { echo "pg-cluster: $*" >&2; }

start() {
  if [ ! -x "$PG_BIN/initdb" ]; then
    log "no PostgreSQL binaries in $PG_BIN (install the Debian package postgresql)"
    exit 1
  fi
  local dir
  dir=$(make_owned_dir tidewren-pg "$MARKER")

  as_owner "$PG_BIN/initdb" -D "$dir/data" -U "$SUPERUSER" --auth=trust --encoding=UTF8 --locale=C \
    >"$dir/initdb.log" 2>&1 || { log "initdb failed:"; cat "$dir/initdb.log" >&2; rm -rf "$dir"; exit 1; }

  local durability="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
  if [ "${PG_CLUSTER_DURABLE:-}" = 1 ]; then durability=""; fi
  local port started=""
  for _ in $(seq 1 10); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir \
            -c max_connections=400 $durability" \
        start >/dev/null 2>&1; then
      started=1
      break
    fi
    log "start on port $port failed; trying another"
  done
  if [ -z "$started" ]; then
    log "the cluster did not start:"
    cat "$dir/server.log" >&2 || true
    rm -rf "$dir"
    exit 1
  fi

  as_owner "$PG_BIN/createdb" -h "$dir" -p "$port" -U "$SUPERUSER" "$DB"
  log "cluster up in $dir on 127.0.0.1:$port"
  echo "export TIDEWREN_TEST_PG='host=127.0.0.1 port=$port dbname=$DB user=$SUPERUSER'"
  echo "export TIDEWREN_PG_DIR='$dir'"
}

stop() {
  local dir=${1:-${TIDEWREN_PG_DIR:-}}
  if [ -z "$dir" ] || [ ! -f "$dir/$MARKER" ]; then
    log "not a cluster dir of this script: '$dir'"
    exit 1
  fi
  as_owner "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *)
    echo "usage: $0 start | stop DIR" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Memory under parallel imports and exports: N_IMPORTS (16) parallel imports of IMPORT_MIB (16)
# MiB by one user; then an account with two periods of LOGS (99,000) logs, N_EXPORTS (50)
# parallel exports of it, and N_SLOW (20) exports read at RATE (8192) bytes/s for SLOW_S (20)
# seconds. The server's RssAnon is sampled every 5 ms; it is started afresh (a clean heap)
# before each part. Loopback only; every step is bounded in time.
#
#   bench/parallel-memory.sh
#   BENCH_BIN=/path/to/tidewren DRIVER=postgres PG='host=... dbname=...' bench/parallel-memory.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TOOL="$ROOT/bench/tools/parallel_memory.py"
N_IMPORTS=${N_IMPORTS:-16} IMPORT_MIB=${IMPORT_MIB:-16} LOGS=${LOGS:-99000}
N_EXPORTS=${N_EXPORTS:-50} N_SLOW=${N_SLOW:-20} RATE=${RATE:-8192} SLOW_S=${SLOW_S:-20}
DRIVER=${DRIVER:-bolt}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "${BENCH_TMP:-/tmp}/tw-parallel-XXXXXX")
SERVER_PID=""
trap 'stop_server; rm -rf "$WORK"' EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  if [[ "$DRIVER" == postgres ]]; then
    printf 'database:\n  driver: postgres\n  path: "%s"\n' "$PG"
  else
    printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  fi
  printf 'users:\n  allow_register: true\n'
  # Bodies of 99,000-log periods (about 15 MB each) and 16 imports of 16 MiB in flight.
  printf 'server:\n  listen: "127.0.0.1:%s"\n  max_body_bytes: 67108864\n  body_budget_bytes: 1073741824\n' "$PORT"
} >"$WORK/tidewren.yaml"

start_server() {
  "$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.err" &
  SERVER_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/api/user/" && return
    sleep 0.05
  done
  echo "the server did not start" >&2
  exit 1
}

start_server
timeout 600 python3 -u "$TOOL" imports "$PORT" "$SERVER_PID" "$N_IMPORTS" "$IMPORT_MIB"
stop_server
rm -rf "$WORK/store.db"
start_server
timeout 600 python3 -u "$TOOL" seed "$PORT" "$WORK" "$LOGS"
stop_server
start_server
timeout 600 python3 -u "$TOOL" exports "$PORT" "$WORK" "$SERVER_PID" "$N_EXPORTS"
stop_server
start_server
timeout 600 python3 -u "$TOOL" slow "$PORT" "$WORK" "$SERVER_PID" "$N_SLOW" "$RATE" "$SLOW_S"

#!/usr/bin/env bash
# Memory of the export: a user with LOGS logs (50,000 by default, in PERIODS periods, 1 by
# default) is imported through POST /api/user/import; the server is started again (a clean
# heap), then GET /api/user/export is read while the server's RssAnon is sampled every few ms.
# Prints the document's size, RssAnon before, the peak during the export and the difference;
# the same for GET /api/period/:id of the largest period, an answer built whole, for scale.
# Loopback only; every step is bounded in time and the script stops by itself.
#
#   bench/export-memory.sh
#   LOGS=200000 PERIODS=4 bench/export-memory.sh
#   BENCH_BIN=/path/to/tidewren bench/export-memory.sh
#
# Environment: LOGS, PERIODS, BENCH_BIN (default a Release build in build-bench), BENCH_TMP
# (default /tmp), JOBS.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP_BASE=${BENCH_TMP:-/tmp}
export LOGS=${LOGS:-50000} PERIODS=${PERIODS:-1}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-export-XXXXXX")
SERVER_PID=""
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  printf 'users:\n  allow_register: true\n'
  printf 'server:\n  listen: "127.0.0.1:%s"\n' "$PORT"
} >"$WORK/tidewren.yaml"

start_server() {
  "$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.err" &
  SERVER_PID=$!
}

start_server
timeout 300 python3 "$ROOT/bench/tools/export_memory.py" seed "$PORT" "$WORK"
stop_server
start_server
timeout 300 python3 "$ROOT/bench/tools/export_memory.py" measure "$PORT" "$WORK" "$SERVER_PID"

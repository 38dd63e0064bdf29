#!/usr/bin/env bash
# The daily-use reads: GET /api/user/days over a year of LOGS logs (100,000 by default; latency
# and the server's CPU time a request, in UTC and in Europe/Berlin), and the bytes of GET
# /api/period/ for a period of PERIOD_LOGS logs (2,000) plain, gzip, br and with ?logs=none,
# on a server with server.compress on. Loopback only; bounded in time; stops by itself.
#
#   bench/days.sh
#   LOGS=20000 RUNS=10 bench/days.sh
#
# Environment: LOGS, PERIOD_LOGS, RUNS, DRIVER (bolt; postgres needs TIDEWREN_TEST_PG),
# BENCH_BIN (default a Release build in build-bench), BENCH_TMP (default /tmp), JOBS.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP_BASE=${BENCH_TMP:-/tmp}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-days-XXXXXX")
SERVER_PID=""
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
write_config "$WORK/tidewren.yaml" "$PORT" "$WORK/store.db" "compress: true"

"$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.err" &
SERVER_PID=$!
timeout 600 python3 "$ROOT/bench/tools/days.py" "$PORT" "$SERVER_PID"

#!/usr/bin/env bash
# The round trip of a large account: "ann" gets LOGS logs (500,000 by default) in PERIODS
# periods (5), one import per period; the server is started again (a clean heap), then ann's
# export is read, imported whole into "bob" and bob's export read, while the server's RssAnon
# is sampled. Prints each step's size, time and peak RssAnon, and both accounts' counts and a
# digest of their periods and logs without IDs; fails when they differ. Loopback only; every
# step is bounded in time and the script stops by itself.
#
#   bench/roundtrip.sh
#   LOGS=100000 PERIODS=2 bench/roundtrip.sh
#   BENCH_BIN=build/src/tidewren bench/roundtrip.sh
#
# Environment: LOGS, PERIODS, DRIVER (bolt; postgres needs TIDEWREN_TEST_PG), BENCH_BIN
# (default a Release build in build-bench), BENCH_TMP (default /tmp), JOBS.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP_BASE=${BENCH_TMP:-/tmp}
export LOGS=${LOGS:-500000} PERIODS=${PERIODS:-5}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-roundtrip-XXXXXX")
SERVER_PID=""
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
write_config "$WORK/tidewren.yaml" "$PORT" "$WORK/store.db"

start_server() {
  "$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.err" &
  SERVER_PID=$!
}

start_server
timeout 900 python3 "$ROOT/bench/tools/roundtrip.py" seed "$PORT" "$WORK"
stop_server
start_server
timeout 900 python3 "$ROOT/bench/tools/roundtrip.py" trip "$PORT" "$WORK" "$SERVER_PID"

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

BIN=${BENCH_BIN:-}
if [[ -z "$BIN" ]]; then
  BUILD=${BENCH_BUILD:-$ROOT/build-bench}
  echo "== building $BUILD (Release)" >&2
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"${JOBS:-6}" --target tidewren >/dev/null
  BIN="$BUILD/src/tidewren"
fi

WORK=$(mktemp -d "$TMP_BASE/tw-roundtrip-XXXXXX")
SERVER_PID=""
stop_server() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}
cleanup() {
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  if [[ "${DRIVER:-bolt}" == postgres ]]; then
    printf 'database:\n  driver: postgres\n  path: "%s"\n' "$TIDEWREN_TEST_PG"
  else
    printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  fi
  printf 'users:\n  allow_register: true\n'
  printf 'server:\n  listen: "127.0.0.1:%s"\n' "$PORT"
} >"$WORK/tidewren.yaml"

start_server() {
  "$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.err" &
  SERVER_PID=$!
}

start_server
timeout 900 python3 "$ROOT/bench/tools/roundtrip.py" seed "$PORT" "$WORK"
stop_server
start_server
timeout 900 python3 "$ROOT/bench/tools/roundtrip.py" trip "$PORT" "$WORK" "$SERVER_PID"

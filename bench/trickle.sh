#!/usr/bin/env bash
# Trickling bodies beside other clients: one address holds TRICKLERS (16) connections, each
# announcing a 16 MiB body to POST /api/activity/ and sending a byte every 2 s, while clients
# of four other loopback addresses log in and create activities; prints how the tricklers
# were answered and the other clients' logins and writes served, with their p99. Loopback
# only; bounded in time; stops every process it started.
#
#   bench/trickle.sh
#   BENCH_BIN=/path/to/tidewren bench/trickle.sh    # another build
#
# Environment: BENCH_SECONDS (default 20: past the minimum body rate's 10 s), TRICKLERS,
# BENCH_BIN (default a Release build in build-bench), BENCH_SERVER_YAML (lines added under
# "server:"), BENCH_TMP (default /tmp).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECONDS_PER_RUN=${BENCH_SECONDS:-20}
TRICKLERS=${TRICKLERS:-16}
TMP_BASE=${BENCH_TMP:-/tmp}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-trickle-XXXXXX")
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  printf 'users:\n  allow_register: true\n  login_failures_per_address: 0\n'
  printf 'server:\n  listen: "127.0.0.1:%s"\n%s' "$PORT" "${BENCH_SERVER_YAML:-}"
} >"$WORK/tidewren.yaml"
"$BIN" --conf "$WORK/tidewren.yaml" 2>"$WORK/server.err" &
SERVER_PID=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
  sleep 0.1
done

timeout $((SECONDS_PER_RUN + 60)) python3 "$ROOT/bench/tools/trickle.py" "$PORT" "$TRICKLERS" "$SECONDS_PER_RUN" $((16 << 20))

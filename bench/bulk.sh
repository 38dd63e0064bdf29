#!/usr/bin/env bash
# Bulk writes on the embedded store: a 100,000-period and a 100,000-activity import, each beside
# another user's light PATCH client (the import's server CPU and the light client's latency),
# then the removal of each importing account with all its records, beside the same client;
# 10,000 logins of one user (the store's mean commit time over the first and the last tenth of
# them, and the sessions kept); rounds of 120 parallel token creates of one user. Loopback
# only; every step is bounded in time and the script ends every process it started.
#
#   bench/bulk.sh
#   BENCH_BIN=build/src/tidewren bench/bulk.sh          # another build
#   BENCH_RECORDS=30000 BENCH_LOGINS=2000 bench/bulk.sh  # smaller runs
#   BENCH_USERS_YAML=$'  max_sessions: 1000000\n' bench/bulk.sh   # sessions all kept, for contrast
#
# Environment: BENCH_BIN (default a Release build in build-bench), BENCH_RECORDS (records per
# import, default 100000), BENCH_LOGINS (default 10000), BENCH_ROUNDS (token rounds, default
# 10), BENCH_USERS_YAML (lines added under "users:"), BENCH_TMP (default /tmp; a real disk, or durable commits mean nothing).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP_BASE=${BENCH_TMP:-/tmp}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-bulk-XXXXXX")
SERVER_PID=""
cleanup() {
  if [[ -n "$SERVER_PID" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
METRICS=$(free_port)
# Import bodies of 100,000 records pass the default 16 MiB; the limit is raised all the same.
{
  printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  printf 'users:\n  allow_register: true\n%s' "${BENCH_USERS_YAML:-}"
  printf 'server:\n  listen: "127.0.0.1:%s"\n  metrics_listen: "127.0.0.1:%s"\n' "$PORT" "$METRICS"
  printf '  max_body_bytes: 67108864\n  max_user_body_bytes: 67108864\n'
} >"$WORK/tidewren.yaml"
"$BIN" --conf "$WORK/tidewren.yaml" 2>"$WORK/server.err" &
SERVER_PID=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 1)" 2>/dev/null && break
  sleep 0.1
done

timeout 900 python3 "$ROOT/bench/tools/bulk.py" "$PORT" "$METRICS" "$SERVER_PID" \
  --records "${BENCH_RECORDS:-100000}" --logins "${BENCH_LOGINS:-10000}" --rounds "${BENCH_ROUNDS:-10}"
if grep -q . "$WORK/server.err"; then
  echo "== server standard error (last lines)" >&2
  tail -5 "$WORK/server.err" >&2
fi

#!/usr/bin/env bash
# A login storm beside writes: STORM connections (600 by default) log in as a name that has no
# user, again and again, while one client creates activities one after the other; prints the
# writes' latency during the storm and the logins' rate and non-200 answers. Loopback only;
# every run is bounded in time and the script stops by itself.
#
#   bench/login-storm.sh
#   BENCH_BIN=/path/to/tidewren bench/login-storm.sh       # another build (e.g. an older one)
#   BENCH_USERS_YAML=$'  login_failures_per_pair: 0\n  login_failures_per_address: 0\n' \
#     bench/login-storm.sh                                  # without the failed-login throttle
#
# Environment: BENCH_SECONDS (length of the storm's measured part, default 10), STORM
# (connections logging in), BENCH_BIN (the binary; default a Release build in build-bench),
# BENCH_USERS_YAML (lines added under "users:" in the configuration), BENCH_TMP (default /tmp).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$ROOT/bench"
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
STORM=${STORM:-600}
TMP_BASE=${BENCH_TMP:-/tmp}

. "$ROOT/bench/tools/common.sh"
BIN=$(bench_binary)

WORK=$(mktemp -d "$TMP_BASE/tw-storm-XXXXXX")
SERVER_PID="" WRK_PID=""
cleanup() {
  for pid in $WRK_PID $SERVER_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $WRK_PID $SERVER_PID; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n 16384 2>/dev/null || true

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BASE="http://127.0.0.1:$PORT"
{
  printf 'database:\n  driver: bolt\n  path: %s\n' "$WORK/store.db"
  printf 'users:\n  allow_register: true\n%s' "${BENCH_USERS_YAML:-}"
  printf 'server:\n  listen: "127.0.0.1:%s"\n' "$PORT"
} >"$WORK/tidewren.yaml"
"$BIN" --conf "$WORK/tidewren.yaml" 2>"$WORK/server.err" &
SERVER_PID=$!

# Registers and logs in the writer, waiting (at most 10 s) for the server; prints its cookie.
COOKIE=$(python3 - "$PORT" <<'PY'
import http.client, json, sys, time
port = int(sys.argv[1])
end = time.monotonic() + 10
while True:
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("POST", "/api/user/register", json.dumps({"username": "writer", "password": "secret1"}))
        c.getresponse().read()
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit("the server did not start")
        time.sleep(0.05)
c.request("POST", "/api/user/login", json.dumps({"username": "writer", "password": "secret1"}))
r = c.getresponse()
r.read()
print(r.getheader("Set-Cookie").split(";")[0])
PY
)

echo "== storm: wrk -t8 -c$STORM, logins of an unknown name" >&2
timeout $((SECONDS_PER_RUN + 60)) wrk -t8 -c"$STORM" -d"$((SECONDS_PER_RUN + 4))s" --timeout 30s \
  -s "$BENCH/wrk/login.lua" "$BASE/api/user/login" -- nobody secret1 >"$WORK/storm.out" 2>&1 &
WRK_PID=$!
sleep 2  # the storm fills the server's queues first

echo "== writes during the storm" >&2
python3 - "$PORT" "$COOKIE" "$SECONDS_PER_RUN" <<'PY'
import http.client, sys, time
port, cookie, seconds = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
took, statuses = [], {}
end = time.monotonic() + seconds
while time.monotonic() < end:
    start = time.monotonic()
    c.request("POST", "/api/activity/", '{"name":"run"}', {"Cookie": cookie})
    r = c.getresponse()
    r.read()
    took.append((time.monotonic() - start) * 1000)
    statuses[r.status] = statuses.get(r.status, 0) + 1
took.sort()
pick = lambda q: took[min(len(took) - 1, int(q * len(took)))]
print("writes during the storm: %d, p50 %.2f ms, p99 %.2f ms, max %.2f ms, statuses %s"
      % (len(took), pick(0.5), pick(0.99), took[-1], statuses))
PY
wait "$WRK_PID" || true
WRK_PID=""
RESULT=$(grep '^RESULT' "$WORK/storm.out" || true)
python3 - "$RESULT" <<'PY'
import sys
fields = dict(kv.split("=") for kv in sys.argv[1].split()[1:]) if sys.argv[1] else {}
print("logins: %s/s, p50 %.1f ms, p99 %.1f ms, non-200 answers %s of %s"
      % (fields.get("rps", "?"), int(fields.get("p50_us", 0)) / 1000, int(fields.get("p99_us", 0)) / 1000,
         fields.get("non2xx", "?"), fields.get("requests", "?")))
PY

#!/usr/bin/env bash
# HTTPS benchmark: the service with an ECDSA P-256 certificate beside nginx with the same
# certificate, on loopback: s1 over TLS (keep-alive), new TLS handshakes a second, the memory
# per idle TLS connection, and a light PATCH alone and beside 1,000 stalled handshakes (and
# those with garbage among them). Prints one table. Every run is bounded; it stops by itself.
#
#   bench/tls.sh                  # about 2 minutes
#   BENCH_SECONDS=5 bench/tls.sh  # shorter wrk runs
#
# Environment: BENCH_SECONDS (each wrk run, default 10), BENCH_BIN / BENCH_BUILD (the binary,
# see tools/common.sh), BENCH_TMP (temp dir base, default /tmp), BENCH_IDLE (idle TLS
# connections, default 2000), BENCH_STALLED (stalled handshakes, default 1000).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$ROOT/bench"
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
IDLE_CONNS=${BENCH_IDLE:-2000}
STALLED=${BENCH_STALLED:-1000}
# shellcheck source=tools/common.sh
source "$BENCH/tools/common.sh"

"$ROOT/scripts/install-deps.sh" --bench >&2
BIN=$(bench_binary)
WORK=$(mktemp -d "${BENCH_TMP:-/tmp}/tw-tls-XXXXXX")
SERVER_PID="" NGINX_PID="" BG_PID=""
cleanup() {
  for pid in $BG_PID $NGINX_PID; do kill "$pid" 2>/dev/null || true; done
  for pid in $BG_PID $NGINX_PID; do wait "$pid" 2>/dev/null || true; done
  stop_server
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n 16384 2>/dev/null || true

wait_port() {
  for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return; sleep 0.05; done
  echo "nothing listens on port $1" >&2; exit 1
}
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
# The resident memory of process $1 and its children, in KiB (nginx's master and workers).
tree_rss_kib() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1"); do total=$((total + $(rss_kib "$pid"))); done
  echo "$total"
}
# idle_kib PID PORT: the growth of PID's (and its children's) memory per idle TLS connection
# on PORT, in KiB, with the number held: "KIB N".
idle_kib() {
  local before after open
  sleep 1
  before=$(tree_rss_kib "$1")
  timeout 300 python3 "$BENCH/tools/tls_bench.py" idle "$2" "$IDLE_CONNS" 8 >"$WORK/idle.out" 2>&1 &
  BG_PID=$!
  for _ in $(seq 1 1200); do grep -q '^ready' "$WORK/idle.out" 2>/dev/null && break; sleep 0.1; done
  sleep 1
  after=$(tree_rss_kib "$1")
  open=$(sed -n 's/^ready \([0-9]*\)/\1/p' "$WORK/idle.out")
  wait "$BG_PID" 2>/dev/null || true; BG_PID=""
  awk -v a="$before" -v b="$after" -v n="$open" 'BEGIN { if (n > 0) printf "%.1f %d\n", (b - a) / n, n; else print "- 0" }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "-"; else printf "%.2f", a / b }'; }

openssl req -x509 -nodes -days 2 -subj /CN=localhost -newkey ec -pkeyopt ec_paramgen_curve:P-256 \
  -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
chmod 755 "$WORK"; chmod 644 "$WORK/key.pem" "$WORK/cert.pem"  # nginx's workers may run as nobody

# ---- nginx over TLS with the same certificate ----
NPORT=$(free_port)
mkdir -p "$WORK/nginx"
nginx_conf "$WORK/nginx" "listen 127.0.0.1:$NPORT ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / { default_type application/json; return 200 '{\"ok\":true}'; }" "keepalive_requests 1000000;"
nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/stderr" &
NGINX_PID=$!
wait_port "$NPORT"
run_wrk nginx_s1 4 64 "https://127.0.0.1:$NPORT/" get.lua none
run_wrk nginx_hs 4 64 "https://127.0.0.1:$NPORT/" close.lua
read -r NGINX_PER_CONN _ < <(idle_kib "$NGINX_PID" "$NPORT")
kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=""

# ---- the service over TLS ----
PORT=$(free_port)
cat >"$WORK/tidewren.yaml" <<YAML
database:
  driver: "bolt"
  path: "$WORK/tidewren.db"
users:
  allow_register: yes
server:
  listen: "127.0.0.1:$PORT"
  tls:
    cert_file: "$WORK/cert.pem"
    key_file: "$WORK/key.pem"
YAML
"$BIN" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.log" &
SERVER_PID=$!
wait_port "$PORT"
timeout 120 python3 "$BENCH/tools/tls_bench.py" seed "$PORT" "$WORK"
COOKIE=$(cat "$WORK/cookie")
BASE="https://127.0.0.1:$PORT"

run_wrk s1 4 64 "$BASE/api/activity/" get.lua "$COOKIE"
run_wrk hs 4 64 "$BASE/api/user/" close.lua

# memory per idle TLS connection
read -r PER_CONN IDLE_OPEN < <(idle_kib "$SERVER_PID" "$PORT")

# a light PATCH (one client adding a log and removing the one it added last), alone and beside
# stalled handshakes, then beside stalled handshakes with garbage among them
LIGHT=(1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets.txt" 1)
run_wrk light "${LIGHT[@]}"
for mode in stalled garbage; do
  timeout $((SECONDS_PER_RUN + 120)) python3 "$BENCH/tools/tls_bench.py" stall "$PORT" "$STALLED" \
    $((SECONDS_PER_RUN + 4)) "$mode" >"$WORK/$mode.bg" 2>&1 &
  BG_PID=$!
  for _ in $(seq 1 600); do grep -q '^ready' "$WORK/$mode.bg" 2>/dev/null && break; sleep 0.1; done
  run_wrk "light_$mode" "${LIGHT[@]}"
  wait "$BG_PID" 2>/dev/null || true; BG_PID=""
done
stop_server

S1=$(field s1 rps) NS1=$(field nginx_s1 rps) HS=$(field hs rps) NHS=$(field nginx_hs rps)
P99=$(field light p99_us)
cat <<TABLE
| figure | tidewren | nginx | ratio | target |
|---|---|---|---|---|
| s1 over TLS, keep-alive (GET /api/activity/, -t4 -c64), req/s | $S1 | $NS1 | $(ratio "$S1" "$NS1") | >= 0.8 |
| new TLS handshakes a second (one request each, -t4 -c64) | $HS | $NHS | $(ratio "$HS" "$NHS") | >= 0.8 |
| memory per idle TLS connection ($IDLE_OPEN connections), KiB | $PER_CONN | $NGINX_PER_CONN | $(ratio "$PER_CONN" "$NGINX_PER_CONN") | |
| light PATCH p99 alone, us | $P99 | | | |
| light PATCH p99 beside $STALLED stalled handshakes, us | $(field light_stalled p99_us) | | $(ratio "$(field light_stalled p99_us)" "$P99") | <= 3 |
| light PATCH p99 beside $STALLED stalled, a quarter garbage, us | $(field light_garbage p99_us) | | $(ratio "$(field light_garbage p99_us)" "$P99") | <= 3 |
TABLE
echo "stalled handshakes opened: $(sed -n 's/^RESULT opened=//p' "$WORK/stalled.bg"), with garbage: $(sed -n 's/^RESULT opened=//p' "$WORK/garbage.bg")"

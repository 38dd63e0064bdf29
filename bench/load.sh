#!/usr/bin/env bash
# Load benchmark: builds a release binary, serves a temp store on a free loopback port,
# seeds it through the API, runs wrk for each scenario (and against nginx as the ceiling
# when nginx is installed), measures raw LMDB commits, and prints one table of figures and
# ratios. Loopback only; every run is bounded in time and the script stops by itself.
#
#   bench/load.sh                 # the full run (about 6 minutes)
#   BENCH_SECONDS=3 bench/load.sh # shorter wrk runs
#
# Environment: BENCH_SECONDS (length of each throughput run, default 10), BENCH_BUILD (build
# dir, default build-bench beside the sources), BENCH_TMP (where the temp store lives,
# default /tmp; must be a real disk for durable commits to mean anything), BENCH_ONLY (scenario
# numbers to run, e.g. "1 5"; default all: the others are left blank in the table),
# BENCH_SERVER_ENV (NAME=VALUE words set for the service alone, e.g. "LD_PRELOAD=..." to try
# another allocator), BENCH_MEM_CAP_MIB (the login flood stops the server once its anonymous
# memory passes this many MiB, default 2048, so that a server that does not bound the bodies
# it holds cannot take the machine's memory).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH="$ROOT/bench"
BUILD=${BENCH_BUILD:-$ROOT/build-bench}
SECONDS_PER_RUN=${BENCH_SECONDS:-10}
TMP_BASE=${BENCH_TMP:-/tmp}
CORES=$(nproc)
BCRYPT_MS=51  # one bcrypt at cost 10 on one core of this kind of machine
MEM_CAP_MIB=${BENCH_MEM_CAP_MIB:-2048}
HEAVY_GOALS=40000     # goals of the period that the heavy client creates (a 1.1 MB body)
STORM_CONNS=600       # connections of the login storm
FLOOD_BYTES=16777216  # body of each login of the flood: [{},{},...] of 16 MiB

"$ROOT/scripts/install-deps.sh" --bench >&2

echo "== building $BUILD (Release)" >&2
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$CORES" --target tidewren tw_bench_lmdb_commit >/dev/null

WORK=$(mktemp -d "$TMP_BASE/tw-load-XXXXXX")
SERVER_PID="" NGINX_PID="" IDLE_PID="" BG_PID=""
cleanup() {
  for pid in $BG_PID $IDLE_PID $SERVER_PID $NGINX_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $BG_PID $IDLE_PID $SERVER_PID $NGINX_PID; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
ulimit -n 16384 2>/dev/null || true

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits (at most 10 s) until something accepts on 127.0.0.1:$1.
wait_port() {
  python3 - "$1" <<'EOF'
import socket, sys, time
end = time.monotonic() + 10
while time.monotonic() < end:
    try:
        socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit("nothing listens on port " + sys.argv[1])
EOF
}

# running PID: whether process PID is alive (a killed process waiting to be reaped is not).
running() { [[ -r /proc/$1/stat ]] && ! awk '{ exit ($3 == "Z") ? 0 : 1 }' "/proc/$1/stat" 2>/dev/null; }

# Resident memory of process $1 in KiB: all of it, and the anonymous part alone (without the
# pages of the store file that the process has mapped and touched).
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
anon_kib() { awk '/^RssAnon:/ {print $2}' "/proc/$1/status"; }

# run_wrk NAME THREADS CONNS URL SCRIPT [SCRIPT ARGS...]: one bounded wrk run; keeps its
# RESULT line in $WORK/NAME.result.
run_wrk() {
  local name=$1 threads=$2 conns=$3 url=$4 script=$5
  shift 5
  echo "== $name: wrk -t$threads -c$conns -d${SECONDS_PER_RUN}s $url" >&2
  timeout $((SECONDS_PER_RUN + 60)) wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_RUN}s" --timeout 10s \
    -s "$BENCH/wrk/$script" "$url" -- "$@" >"$WORK/$name.out" 2>&1 || true
  grep '^RESULT' "$WORK/$name.out" >"$WORK/$name.result" || { cat "$WORK/$name.out" >&2; echo "RESULT" >"$WORK/$name.result"; }
}

# want N: whether scenario N is to run.
want() { [[ -z "${BENCH_ONLY:-}" || " $BENCH_ONLY " == *" $1 "* ]]; }

# field NAME KEY: a number from a RESULT line.
field() { sed -n "s/.*[ ]$2=\([0-9.]*\).*/\1/p" "$WORK/$1.result"; }

# note_anon NAME: the server's anonymous resident memory now, kept as a RESULT line.
note_anon() { echo "RESULT anon_kib=$(anon_kib "$SERVER_PID")" >"$WORK/$1.result"; }

# beside NAME BG_SECONDS BG_COMMAND... -- WRK_ARGS...: runs BG_COMMAND (a tool of tools/, its
# RESULT line kept as NAME_bg) in the background, starts `run_wrk NAME WRK_ARGS...` a second
# later, and waits for both. The background command gets BG_SECONDS; it is bounded as well.
beside() {
  local name=$1 bg_seconds=$2
  shift 2
  local cmd=()
  while [[ $1 != "--" ]]; do cmd+=("$1"); shift; done
  shift
  echo "== $name: ${cmd[*]##*/} beside wrk" >&2
  timeout $((bg_seconds + 60)) "${cmd[@]}" >"$WORK/${name}_bg.out" 2>&1 &
  BG_PID=$!
  sleep 1
  run_wrk "$name" "$@"
  wait "$BG_PID" || true
  BG_PID=""
  grep '^RESULT' "$WORK/${name}_bg.out" >"$WORK/${name}_bg.result" || { cat "$WORK/${name}_bg.out" >&2; echo "RESULT" >"$WORK/${name}_bg.result"; }
}

# tool NAME COMMAND...: one bounded run of a tool of tools/, its RESULT line kept as NAME.
tool() {
  local name=$1
  shift
  echo "== $name: ${*##*/}" >&2
  timeout 300 "$@" >"$WORK/$name.out" 2>&1 || true
  grep '^RESULT' "$WORK/$name.out" >"$WORK/$name.result" || { cat "$WORK/$name.out" >&2; echo "RESULT" >"$WORK/$name.result"; }
}

# raw_lmdb: one put per durable commit, and 16 puts per commit, on a fresh file beside the
# store. Measured right before the write scenarios, so that their yardstick sees the disk as
# they do.
raw_lmdb() {
  echo "== raw LMDB commits" >&2
  "$BUILD/bench/tw_bench_lmdb_commit" "$WORK/raw.db" 3000 1 15 >"$WORK/lmdb1.result"
  "$BUILD/bench/tw_bench_lmdb_commit" "$WORK/raw.db" 500 16 15 >"$WORK/lmdb16.result"
  rm -f "$WORK/raw.db" "$WORK/raw.db-lock"
}

# ---- the ceiling: nginx answering a static JSON 200 ----
NGINX_RPS=""
if command -v nginx >/dev/null 2>&1; then
  NPORT=$(free_port)
  mkdir -p "$WORK/nginx/www"
  cat >"$WORK/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  server {
    listen 127.0.0.1:$NPORT;
    location / { default_type application/json; return 200 '{"ok":true}'; }
    location = /period.json { root $WORK/nginx/www; default_type application/json; }
  }
}
EOF
  nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" 2>"$WORK/nginx/stderr" &
  NGINX_PID=$!
  wait_port "$NPORT"
  run_wrk ceiling 4 64 "http://127.0.0.1:$NPORT/" get.lua none
  NGINX_RPS=$(field ceiling rps)
  # nginx stays up (idle) for the size-matched ceiling of scenario 2, after seeding.
else
  echo "== nginx not installed: no ceiling" >&2
fi

# ---- the service ----
PORT=$(free_port)
# start_server: the service on the bench's store, once it accepts connections.
start_server() {
  # shellcheck disable=SC2086  # BENCH_SERVER_ENV is a list of NAME=VALUE words
  env ${BENCH_SERVER_ENV:-} "$BUILD/src/tidewren" --conf "$WORK/tidewren.yaml" 2>>"$WORK/server.log" &
  SERVER_PID=$!
  wait_port "$PORT"
}
cat >"$WORK/tidewren.yaml" <<EOF
database:
  driver: "bolt"
  path: "$WORK/tidewren.db"
users:
  allow_register: yes
server:
  listen: "127.0.0.1:$PORT"
  debug: false
  max_body_bytes: 16777216
EOF
start_server
sleep 1
RSS_IDLE=$(rss_kib "$SERVER_PID"); ANON_IDLE=$(anon_kib "$SERVER_PID")

# (7) memory with 5,000 idle keep-alive connections, on the fresh server
RSS_BEFORE_CONNS=$(rss_kib "$SERVER_PID"); ANON_BEFORE_CONNS=$(anon_kib "$SERVER_PID")
python3 "$BENCH/tools/idle_conns.py" "$PORT" 5000 60 </dev/null >"$WORK/idle.out" 2>&1 &
IDLE_PID=$!
for _ in $(seq 1 600); do grep -q '^ready' "$WORK/idle.out" 2>/dev/null && break; sleep 0.1; done
IDLE_OPEN=$(sed -n 's/^ready \([0-9]*\)/\1/p' "$WORK/idle.out")
sleep 1
RSS_IDLE_CONNS=$(rss_kib "$SERVER_PID"); ANON_IDLE_CONNS=$(anon_kib "$SERVER_PID")
kill "$IDLE_PID" 2>/dev/null || true; wait "$IDLE_PID" 2>/dev/null || true; IDLE_PID=""



echo "== seeding" >&2
SEED_START=$(date +%s)
timeout 600 python3 "$BENCH/tools/seed.py" "$PORT" "$WORK"
echo "   seeded in $(( $(date +%s) - SEED_START )) s" >&2
note_anon mem_seeded
COOKIE=$(cat "$WORK/cookie"); COOKIE_LIGHT=$(cat "$WORK/cookie-light"); COOKIE_HEAVY=$(cat "$WORK/cookie-heavy")
pid_of() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]][sys.argv[3]])' "$WORK/periods.json" "$1" "${2:-id}"; }
P1K=$(pid_of logs-1000); P10K=$(pid_of logs-10000); P50K=$(pid_of logs-50000)
PRESCORE=$(pid_of rescore); GRESCORE=$(pid_of rescore goal)
BASE="http://127.0.0.1:$PORT"
# The light client of scenarios 9 and 11: user "light" adding one log to its small period
# (and removing the one it added last), one client.
LIGHT=(1 1 "$BASE/" patch.lua "$COOKIE_LIGHT" "$WORK/targets-light.txt" 1)

# (1) the user's 10 activities; (2) a period with 1,000 logs
want 1 && run_wrk s1 4 64 "$BASE/api/activity/" get.lua "$COOKIE"
if want 2; then
  run_wrk s2 4 64 "$BASE/api/period/$P1K" get.lua "$COOKIE"
  # The same bytes as a static file from nginx: what loopback and wrk carry at this size.
  if [[ -n "$NGINX_PID" ]]; then
    curl -sf -H "Cookie: tidewren_sessid=$COOKIE" "$BASE/api/period/$P1K" -o "$WORK/nginx/www/period.json" || true
    chmod 711 "$WORK" "$WORK/nginx"; chmod 755 "$WORK/nginx/www"; chmod 644 "$WORK/nginx/www/period.json" || true  # nginx's workers may run as nobody
    run_wrk ceiling2 4 64 "http://127.0.0.1:$NPORT/period.json" get.lua none
    kill "$NGINX_PID"; wait "$NGINX_PID" 2>/dev/null || true; NGINX_PID=""
  fi
  # cost against size: one client, 1k / 10k / 50k logs
  run_wrk s2_1k 1 1 "$BASE/api/period/$P1K" get.lua "$COOKIE"
  run_wrk s2_10k 1 1 "$BASE/api/period/$P10K" get.lua "$COOKIE"
  run_wrk s2_50k 1 1 "$BASE/api/period/$P50K" get.lua "$COOKIE"
fi
# (3) PATCH one log, one client; (4) 64 clients on 64 periods
raw_lmdb
want 3 && run_wrk s3 1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-single.txt" 1
# (3k) the same, each PATCH under an Idempotency-Key of its own (the user's keys soon at the cap)
want 3 && run_wrk s3k 1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-single.txt" 1 0 keyed
# One wrk thread per connection: each connection writes its own period, and sends its next
# PATCH only after the answer to the last one, so that its removal keeps the period's size.
want 4 && run_wrk s4 64 64 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-parallel.txt" 64
want 4 && run_wrk s4k 64 64 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-parallel.txt" 64 0 keyed
RSS_AFTER_S4=$(rss_kib "$SERVER_PID"); ANON_AFTER_S4=$(anon_kib "$SERVER_PID")
# (5) PATCH a period of 10,000 logs (and 1k / 50k for the cost against size)
if want 5; then
  run_wrk s5_1k 1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-1000.txt" 1 400
  run_wrk s5 1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-10000.txt" 1 200
  run_wrk s5_50k 1 1 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-50000.txt" 1 40
fi
# (8) PATCH adding one log, 64 clients on 64 periods that keep growing (300 logs each at start)
want 8 && run_wrk s8 64 64 "$BASE/" patch.lua "$COOKIE" "$WORK/targets-grow.txt" 64 0 grow
# (9) heavy requests of user "heavy": their CPU cost alone, then each beside the light client
if want 9; then
  HEAVY=(python3 "$BENCH/tools/heavy.py" "$PORT" "$COOKIE_HEAVY")
  # At most 10 of each, and no new one after BENCH_SECONDS.
  tool s9_create_cpu "${HEAVY[@]}" create "$HEAVY_GOALS" --count 10 --pid "$SERVER_PID" --deadline "$SECONDS_PER_RUN"
  tool s9_rescore_cpu "${HEAVY[@]}" rescore "$PRESCORE" "$GRESCORE" --count 10 --pid "$SERVER_PID" --deadline "$SECONDS_PER_RUN"
  beside s9_create $((SECONDS_PER_RUN + 2)) "${HEAVY[@]}" create "$HEAVY_GOALS" --seconds $((SECONDS_PER_RUN + 2)) -- "${LIGHT[@]}"
  beside s9_rescore $((SECONDS_PER_RUN + 2)) "${HEAVY[@]}" rescore "$PRESCORE" "$GRESCORE" --seconds $((SECONDS_PER_RUN + 2)) -- "${LIGHT[@]}"
fi
# (10) memory given back: 10 s after the write scenarios end
note_anon mem_writes_end
if want 10; then
  sleep 10
  note_anon mem_writes_10s
fi
# (6) a login storm of 64 clients while scenario 1 runs beside it
if want 6; then
  # Scenario 1 alone once more, right before the storm: the p99 that the storm's is held to.
  run_wrk s6_alone 4 64 "$BASE/api/activity/" get.lua "$COOKIE"
  echo "== s6: login storm beside scenario 1" >&2
  timeout $((SECONDS_PER_RUN + 60)) wrk -t4 -c64 -d"$((SECONDS_PER_RUN + 2))s" --timeout 10s \
    -s "$BENCH/wrk/login.lua" "$BASE/api/user/login" -- bench benchpass1 >"$WORK/s6_login.out" 2>&1 &
  STORM_PID=$!
  sleep 1
  run_wrk s6_reads 4 64 "$BASE/api/activity/" get.lua "$COOKIE"
  wait "$STORM_PID" || true
  grep '^RESULT' "$WORK/s6_login.out" >"$WORK/s6_login.result" || echo "RESULT" >"$WORK/s6_login.result"
fi
# (11) a storm of failing logins (a user that does not exist) beside the light client: from
# one source address per connection, then all from 127.0.0.1
if want 11; then
  run_wrk s11_alone "${LIGHT[@]}"
  STORM=(python3 "$BENCH/tools/storm.py" "$PORT" "$STORM_CONNS" $((SECONDS_PER_RUN + 2)))
  beside s11_many $((SECONDS_PER_RUN + 2)) "${STORM[@]}" "$STORM_CONNS" nosuchuser nosuchpass1 -- "${LIGHT[@]}"
  beside s11_one $((SECONDS_PER_RUN + 2)) "${STORM[@]}" 1 nosuchuser nosuchpass1 -- "${LIGHT[@]}"
fi
# (12) login flood of 16 MiB bodies at 8, 64 and 256 connections: the peak of the server's
# anonymous memory during each. Last, since the server may be stopped at the cap; it is
# started again on the same store for the next run.
if want 12; then
  for conns in 8 64 256; do
    sleep 1
    beside "s12_$conns" $((SECONDS_PER_RUN + 2)) python3 "$BENCH/tools/peak_rss.py" "$SERVER_PID" $((SECONDS_PER_RUN + 2)) 5 "$MEM_CAP_MIB" -- \
      4 "$conns" "$BASE/api/user/login" flood.lua "$FLOOD_BYTES"
    if ! running "$SERVER_PID"; then
      wait "$SERVER_PID" 2>/dev/null || true
      start_server
    fi
  done
fi
# ---- the table ----
python3 - "$WORK" "$CORES" "$BCRYPT_MS" "$NGINX_RPS" "$RSS_IDLE,$ANON_IDLE" "$RSS_AFTER_S4,$ANON_AFTER_S4" "$RSS_BEFORE_CONNS,$ANON_BEFORE_CONNS" \
  "$RSS_IDLE_CONNS,$ANON_IDLE_CONNS" "${IDLE_OPEN:-0}" "$HEAVY_GOALS" "$STORM_CONNS" "$FLOOD_BYTES" "$MEM_CAP_MIB" <<'EOF'
import re, sys
work, cores, bcrypt_ms, nginx, rss_idle, rss_s4, rss_before, rss_conns, conns, heavy_goals, storm_conns, flood_bytes, cap = sys.argv[1:]
# Each memory figure is "all,anonymous" in KiB.
rss_idle, rss_s4, rss_before, rss_conns = [[int(x) / 1024.0 for x in v.split(",")] for v in (rss_idle, rss_s4, rss_before, rss_conns)]
cores, bcrypt_ms = int(cores), float(bcrypt_ms)

def res(name):
    try:
        line = open("%s/%s.result" % (work, name)).read()
    except OSError:
        return {}
    return {k: float(v) for k, v in re.findall(r"(\w+)=([0-9.]+)", line)}

def ms(us): return "%.2f ms" % (us / 1000.0)
def verdict(ok): return "met" if ok else "NOT met"

l1, l16 = res("lmdb1"), res("lmdb16")
c = {"rps": float(nginx)} if nginx else {}
s = {n: res(n) for n in ["ceiling2", "s1", "s2", "s2_1k", "s2_10k", "s2_50k", "s3", "s3k", "s4", "s4k", "s5_1k", "s5", "s5_50k", "s6_alone", "s6_reads", "s6_login",
                         "s8", "s9_create", "s9_rescore", "s11_alone", "s11_many", "s11_one", "s12_8", "s12_64", "s12_256"]}
# The runs of tools/ (heavy requests, storms, memory samples): their answers are not all 2xx by design.
t = {n: res(n) for n in ["s9_create_cpu", "s9_rescore_cpu", "s9_create_bg", "s9_rescore_bg", "s11_many_bg", "s11_one_bg",
                         "s12_8_bg", "s12_64_bg", "s12_256_bg", "mem_seeded", "mem_writes_end", "mem_writes_10s"]}
rows = []
def row(scn, figure, value, goal="", outcome=""):
    rows.append("| %s | %s | %s | %s | %s |" % (scn, figure, value, goal, outcome))

if c:
    row("ceiling", "nginx `return 200`, wrk -t4 -c64", "%.0f req/s" % c["rps"])
row("LMDB", "1 put per durable commit", "%.0f commits/s, p50 %s, p99 %s" % (l1.get("puts_per_s", 0), ms(l1.get("p50_us", 0)), ms(l1.get("p99_us", 0))))
row("LMDB", "16 puts per durable commit", "%.0f puts/s" % l16.get("puts_per_s", 0))
for key, label, goal in [("s1", "(1) GET /api/activity/ (10 activities), c64", 0.6), ("s2", "(2) GET /api/period/:id (1,000 logs), c64", 0.3)]:
    v = s[key].get("rps", 0)
    if c:
        r = v / c["rps"]
        row(key[1:], label, "%.0f req/s, p99 %s" % (v, ms(s[key].get("p99_us", 0))), ">= %.1f x ceiling" % goal, "%.2f x: %s" % (r, verdict(r >= goal)))
        if key == "s2" and s["ceiling2"].get("rps"):
            c2 = s["ceiling2"]["rps"]
            row("2", "nginx serving (2)'s answer as a static file, wrk -t4 -c64", "%.0f req/s" % c2, "", "(2) is %.2f x this" % (v / c2))
    else:
        row(key[1:], label, "%.0f req/s" % v, ">= %.1f x ceiling" % goal, "no ceiling")
p50 = s["s3"].get("p50_us", 0)
r = p50 / l1["p50_us"] if l1.get("p50_us") else 0
row("3", "PATCH +1 log, 1 client", "p50 %s, p99 %s" % (ms(p50), ms(s["s3"].get("p99_us", 0))), "p50 <= 1.5 x raw commit p50", "%.2f x: %s" % (r, verdict(r <= 1.5)))
v = s["s4"].get("rps", 0)
r = v / l1["puts_per_s"] if l1.get("puts_per_s") else 0
row("4", "PATCH +1 log, 64 clients, 64 periods", "%.0f req/s, p99 %s" % (v, ms(s["s4"].get("p99_us", 0))), ">= 3 x raw commit rate", "%.2f x: %s" % (r, verdict(r >= 3)))
a, k = s["s3"].get("p50_us", 0), s["s3k"].get("p50_us", 0)
r = k / a if a else 0
row("3k", "PATCH +1 log under a fresh Idempotency-Key, 1 client", "p50 %s, p99 %s" % (ms(k), ms(s["s3k"].get("p99_us", 0))),
    "p50 <= 1.1 x (3)", "%.2f x: %s" % (r, verdict(0 < r <= 1.1)))
a, k = s["s4"].get("rps", 0), s["s4k"].get("rps", 0)
r = k / a if a else 0
row("4k", "PATCH +1 log under a fresh Idempotency-Key, 64 clients, 64 periods", "%.0f req/s, p99 %s" % (k, ms(s["s4k"].get("p99_us", 0))),
    ">= 0.9 x (4)", "%.2f x: %s" % (r, verdict(r >= 0.9)))
p50 = s["s5"].get("p50_us", 0)
row("5", "PATCH +1 log to 10,000 logs, 1 client", "p50 %s, p99 %s" % (ms(p50), ms(s["s5"].get("p99_us", 0))), "p50 <= 10 ms", verdict(p50 <= 10000))
g = [s[k].get("p50_us", 0) for k in ("s2_1k", "s2_10k", "s2_50k")]
p = [s[k].get("p50_us", 0) for k in ("s5_1k", "s5", "s5_50k")]
def per_log(v): return " / ".join("%.2f" % (x / n) for x, n in zip(v, (1000, 10000, 50000)))
row("2, 5", "p50 at 1k / 10k / 50k logs, 1 client", "GET %s; PATCH %s" % (" / ".join(ms(x) for x in g), " / ".join(ms(x) for x in p)),
    "linear in logs", "us per log: GET %s; PATCH %s" % (per_log(g), per_log(p)))
logins = s["s6_login"].get("rps", 0)
want = 0.8 * cores / (bcrypt_ms / 1000.0)
row("6", "logins, 64 clients, beside (1)", "%.0f logins/s" % logins, ">= 0.8 x %d cores / %g ms = %.0f/s" % (cores, bcrypt_ms, want), "%.2f x: %s" % (logins / want, verdict(logins >= want)))
alone, storm = s["s6_alone"].get("p99_us", 0), s["s6_reads"].get("p99_us", 0)
r = storm / alone if alone else 0
row("6", "(1) during the storm", "%.0f req/s, p99 %s (alone %s)" % (s["s6_reads"].get("rps", 0), ms(storm), ms(alone)), "p99 <= 3 x alone", "%.2f x: %s" % (r, verdict(r <= 3)))
def mem(v): return "%.1f MiB (anonymous %.1f MiB)" % (v[0], v[1])
row("7", "RSS idle (fresh store, after start)", mem(rss_idle), "<= 30 MiB", verdict(rss_idle[0] <= 30))
added = rss_conns[0] - rss_before[0]
row("7", "RSS with %s idle keep-alive connections (fresh server)" % conns, "%s, +%.1f MiB" % (mem(rss_conns), added), "+ <= 100 MiB", verdict(added <= 100 and int(conns) == 5000))
row("7", "RSS after (4)", mem(rss_s4), "", "the rest is the store file's mapped pages")

v = s["s8"]
r = v.get("rps", 0) / l1["puts_per_s"] if l1.get("puts_per_s") else 0
row("8", "PATCH +1 log, 64 clients, 64 growing periods (300 logs at start, none removed)",
    "%.0f req/s, p50 %s, p99 %s; each period ends near %.0f logs" % (v.get("rps", 0), ms(v.get("p50_us", 0)), ms(v.get("p99_us", 0)), 300 + v.get("requests", 0) / 64),
    ">= 3 x raw commit rate", "%.2f x: %s" % (r, verdict(r >= 3)))
def light_figure(v):
    text = "p50 %s, p99 %s, %d answers" % (ms(v.get("p50_us", 0)), ms(v.get("p99_us", 0)), v.get("requests", 0))
    return text + (", %d timed out or failed" % v["errors"] if v.get("errors") else "")
heavy = {"create": "POST of a period with %s goals (1.1 MB)" % format(int(heavy_goals), ","), "rescore": "PATCH replaceGoal re-scoring 50,000 logs"}
for kind, label in heavy.items():
    a = t["s9_%s_cpu" % kind]
    row("9", "%s, alone, %d in a row: server CPU per request" % (label, a.get("requests", 0)),
        "%.0f ms CPU, p50 %s" % (a.get("cpu_ms", 0), ms(a.get("p50_us", 0))), "<= 200 ms", verdict(a.get("requests") and a.get("cpu_ms", 1e9) <= 200))
for kind, label in heavy.items():
    light, bg = s["s9_" + kind], t["s9_%s_bg" % kind]
    row("9", "light PATCH +1 log of another user, 1 client, beside: %s, 1 client" % label,
        "%s (%d heavy answers, p50 %s, non-2xx %d)" % (light_figure(light), bg.get("requests", 0), ms(bg.get("p50_us", 0)), bg.get("non2xx", 0)),
        "p99 <= 50 ms", verdict(light.get("requests") and light.get("p99_us", 1e9) <= 50000))
def mib(kib): return "%.1f MiB" % (kib / 1024.0)
m10, mend, mseed = t["mem_writes_10s"].get("anon_kib"), t["mem_writes_end"].get("anon_kib", 0), t["mem_seeded"].get("anon_kib", 0)
row("10", "RssAnon 10 s after the write scenarios (3, 4, 5, 8, 9) end",
    "%s (right after them %s; right after seeding %s)" % (mib(m10 or 0), mib(mend), mib(mseed)), "<= 48 MiB", verdict(m10 is not None and m10 <= 48 * 1024))
alone = s["s11_alone"].get("p99_us", 0)
for key, label in (("s11_many", "from %s addresses (one per connection)" % storm_conns), ("s11_one", "all from 127.0.0.1")):
    light, bg = s[key], t[key + "_bg"]
    r = light.get("p99_us", 0) / alone if alone else 0
    answers = " / ".join("%d" % bg.get(k, 0) for k in ("s200", "s401", "s429", "s503"))
    others = "".join(", %s: %d" % (k[1:], v) for k, v in sorted(bg.items()) if re.fullmatch(r"s\d+", k) and k not in ("s200", "s401", "s429", "s503"))
    row("11", "light PATCH beside %s connections logging in as a user that does not exist, %s" % (storm_conns, label),
        "%s (alone p99 %s); storm %.0f answers/s, by status 200/401/429/503: %s%s; broken connections %d" % (
            light_figure(light), ms(alone), bg.get("rps", 0), answers, others, bg.get("errors", 0)),
        "p99 <= 3 x alone", "%.2f x: %s" % (r, verdict(light.get("requests") and r <= 3)))
for n in ("8", "64", "256"):
    w, m = s["s12_" + n], t["s12_%s_bg" % n]
    added = (m.get("peak_kib", 0) - m.get("before_kib", 0)) / 1024.0
    value = "+%.0f MiB (from %s), %d answers, non-2xx %d, socket errors %d" % (added, mib(m.get("before_kib", 0)), w.get("requests", 0), w.get("non2xx", 0), w.get("errors", 0))
    if m.get("killed"):
        value = "over the %s MiB cap: server stopped; " % cap + value
    row("12", "login flood, %s-byte bodies [{},...], %s connections: peak RssAnon added" % (format(int(flood_bytes), ","), n),
        value, "+ <= 512 MiB", verdict(bool(m) and not m.get("killed") and added <= 512))
print("| scenario | figure | measured | goal | ratio |")
print("|---|---|---|---|---|")
print("\n".join(rows))
errs = {k: (v.get("errors", 0), v.get("non2xx", 0)) for k, v in s.items() if not k.startswith("s12") and (v.get("errors", 0) or v.get("non2xx", 0))}
if errs:
    print("\nruns with socket errors or non-2xx answers (errors, non2xx): %s" % errs)
EOF

# What the load scripts share; sourced by them after `set -euo pipefail`, with ROOT set.

# Prints the server binary to run: BENCH_BIN, or a Release build made in BENCH_BUILD
# (default build-bench) with JOBS jobs (default 6).
bench_binary() {
  if [[ -n "${BENCH_BIN:-}" ]]; then
    echo "$BENCH_BIN"
    return
  fi
  local build=${BENCH_BUILD:-$ROOT/build-bench}
  echo "== building $build (Release)" >&2
  cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"${JOBS:-6}" --target tidewren >/dev/null
  echo "$build/src/tidewren"
}

# Stops the server whose process is SERVER_PID, if any, and forgets it.
stop_server() {
  if [[ -n "${SERVER_PID:-}" ]]; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
  fi
}

# nginx_conf DIR SERVER [HTTP]: writes DIR/nginx.conf for nginx in the foreground (all its
# files in DIR, `worker_processes auto`, no access log) with one server block holding the
# lines SERVER, and the lines HTTP in its http block.
nginx_conf() {
  local dir=$1 server=$2 http=${3:-}
  cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 8192; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $http
  server {
    $server
  }
}
EOF
}

# A loopback port that was free a moment ago.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_config FILE PORT STORE [LINE...]: a configuration for a server on 127.0.0.1:PORT with
# registration on, on the embedded store at STORE (with DRIVER=postgres, the database that
# TIDEWREN_TEST_PG names), the LINEs added under server:.
write_config() {
  local file=$1 port=$2 store=$3
  shift 3
  {
    if [[ "${DRIVER:-bolt}" == postgres ]]; then
      printf 'database:\n  driver: postgres\n  path: "%s"\n' "$TIDEWREN_TEST_PG"
    else
      printf 'database:\n  driver: bolt\n  path: %s\n' "$store"
    fi
    printf 'users:\n  allow_register: true\n'
    printf 'server:\n  listen: "127.0.0.1:%s"\n' "$port"
    local line
    for line in "$@"; do printf '  %s\n' "$line"; done
  } >"$file"
}

# run_wrk NAME THREADS CONNS URL SCRIPT [SCRIPT ARGS...]: one wrk run of SECONDS_PER_RUN
# seconds (bounded by a timeout) with bench/wrk/SCRIPT; keeps its RESULT line in
# $WORK/NAME.result.
run_wrk() {
  local name=$1 threads=$2 conns=$3 url=$4 script=$5
  shift 5
  echo "== $name: wrk -t$threads -c$conns -d${SECONDS_PER_RUN}s $url" >&2
  timeout $((SECONDS_PER_RUN + 60)) wrk -t"$threads" -c"$conns" -d"${SECONDS_PER_RUN}s" --timeout 10s \
    -s "$BENCH/wrk/$script" "$url" -- "$@" >"$WORK/$name.out" 2>&1 || true
  grep '^RESULT' "$WORK/$name.out" >"$WORK/$name.result" || { cat "$WORK/$name.out" >&2; echo "RESULT" >"$WORK/$name.result"; }
}

# field NAME KEY: a number from a RESULT line of run_wrk.
field() { sed -n "s/.*[ ]$2=\([0-9.]*\).*/\1/p" "$WORK/$1.result"; }

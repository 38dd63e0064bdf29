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

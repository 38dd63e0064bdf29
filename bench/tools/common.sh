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

# Prints a loopback port that was free a moment ago.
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

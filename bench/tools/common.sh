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

#!/usr/bin/env bash
# The whole test suite, as `make test` (and so CI) runs it:
#   1. the normal build and every test;
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the concurrency tests under ThreadSanitizer;
#   4. a short afl++ run of every fuzz target (fuzz/);
#   2a. (after the normal tests) the web client's browser tests in headless Chromium
#       (tests/browser: puppeteer-core installed from its committed lockfile with npm ci);
#   2b. the API suites' exchanges, recorded during the tests of step 1, every answer checked
#       against docs/openapi.yaml; its examples checked, a TypeScript client generated from it
#       compiled under --strict, and the description linted (tests/openapi, npm ci as for 2a).
# The build trees stay between runs ($BUILD, $BUILD-asan, $BUILD-tsan, $BUILD-fuzz), so a
# second run rebuilds only what changed. With more than two jobs, each sanitizer or fuzz tree
# builds in the background (niced, on half the jobs) while the tests before it run; on two
# cores every step runs after the other. Any failure stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-10}

# What runs under ThreadSanitizer: the tests labelled "tsan" (tw_tsan in CMakeLists.txt), whose
# binaries the target tsan_tests builds. What the API description check reads: the exchanges
# of the API suites (tw_e2e_test ... API in tests/), recorded while they run in step 1.

# Sanitizers stop at their first finding, in test binaries and in the servers they start.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# A throw-away PostgreSQL cluster for every run below: the tests of the postgres driver find
# it through TIDEWREN_TEST_PG. Stopped and removed however the run ends.
pg_cluster=$(scripts/pg-cluster.sh start)
eval "$pg_cluster"
trap 'scripts/pg-cluster.sh stop "$TIDEWREN_PG_DIR"' EXIT

started=$SECONDS
step() { printf '\n==== %s (at %d s)\n' "$*" $((SECONDS - started)); }

# configure <dir> [cmake options...]
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
# Sanitizer trees build with -O1 and line tables only: they compile in well under half the time.
SAN_FLAGS=-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

# The sanitizer and fuzz trees, by name: configure_<name> configures $BUILD-<name>, whose
# target tree_target[<name>] the steps below need.
configure_asan() { configure "$BUILD-asan" "$SAN_FLAGS" -DTIDEWREN_SANITIZE=ON; }
configure_tsan() { configure "$BUILD-tsan" "$SAN_FLAGS" -DTIDEWREN_TSAN=ON; }
configure_fuzz() { configure "$BUILD-fuzz" "$SAN_FLAGS" -DTIDEWREN_FUZZ=ON -DTIDEWREN_FUZZ_SECONDS="$FUZZ_SECONDS"; }
declare -A tree_target=([asan]=all [tsan]=tsan_tests [fuzz]=fuzz)
# build_tree <name> <jobs>
build_tree() { "configure_$1" && cmake --build "$BUILD-$1" -j "$2" --target "${tree_target[$1]}"; }
# prebuild <name>: with more than two jobs, builds the tree now, in the background (niced, on
# half the jobs, its output in a log) beside the tests that run meanwhile. On two cores it
# does nothing: finish_build builds the tree then.
declare -A build_pid build_log
prebuild() {
  (( JOBS > 2 )) || return 0
  build_log[$1]=$(mktemp --suffix=".$1-build.log")
  (renice -n 10 -p "$BASHPID" >/dev/null; build_tree "$1" $((JOBS / 2))) >"${build_log[$1]}" 2>&1 &
  build_pid[$1]=$!
}
# finish_build <name>: the tree of <name>, built (waiting for its background build, if any).
finish_build() {
  if [[ -z "${build_pid[$1]:-}" ]]; then
    build_tree "$1" "$JOBS"
    return
  fi
  local status=0
  wait "${build_pid[$1]}" || status=$?
  tail -n 3 "${build_log[$1]}"
  if (( status != 0 )); then
    cat "${build_log[$1]}"
    echo "the $1 build failed"
    exit 1
  fi
  rm -f "${build_log[$1]}"
}

step "build"
configure "$BUILD"
cmake --build "$BUILD" -j "$JOBS"
prebuild asan

step "tests (the API suites' exchanges recorded for 2b)"
# The API suites record their exchanges (on both drivers) for the description check below;
# the other suites are registered with the variable unset (tw_e2e_test without API).
api_record=$(mktemp --suffix=.jsonl)
TIDEWREN_E2E_RECORD="$api_record" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

step "browser tests of the web client (headless Chromium)"
# npm ci only when the lockfile changed since the last install (a copy of it marks that).
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock.json; then
  (cd tests/browser && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.installed-lock.json)
fi
(cd tests/browser && BUILD="$BUILD" node --test --test-concurrency=1 .)

step "API description: the API suites' answers against docs/openapi.yaml, its examples, a client generated from it, and its linter"
# Each answer recorded by the API suites in the tests above (tests/e2e/recorder.h) must be one
# the description documents (tests/openapi/validate.mjs). The tests of tests/openapi check the
# checker, the examples, and that a client generated from the description compiles with
# natural bodies (client.test.mjs). ajv, @redocly/cli, @hey-api/openapi-ts and typescript come
# from the committed lockfile.
if ! cmp -s tests/openapi/package-lock.json tests/openapi/node_modules/.installed-lock.json; then
  (cd tests/openapi && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.installed-lock.json)
fi
[[ -s "$api_record" ]] || { echo "the API suites recorded nothing"; exit 1; }
node tests/openapi/validate.mjs "$api_record"
rm -f "$api_record"
node --test tests/openapi/
(cd tests/openapi && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true npx --no-install redocly lint --config redocly.yaml --format=stylish ../../docs/openapi.yaml)

step "ASan + UBSan build"
finish_build asan
prebuild tsan
step "ASan + UBSan tests"
ctest --test-dir "$BUILD-asan" --output-on-failure -j "$JOBS"

step "TSan build of the concurrency tests (target tsan_tests)"
finish_build tsan
prebuild fuzz
step "TSan concurrency tests (label tsan)"
ctest --test-dir "$BUILD-tsan" --output-on-failure -j "$JOBS" -L tsan

step "fuzz targets (afl++, ASan + UBSan)"
finish_build fuzz
step "fuzz smoke runs, ${FUZZ_SECONDS} s each"
ctest --test-dir "$BUILD-fuzz" --output-on-failure -j "$JOBS" -L fuzz
cat "$BUILD-fuzz"/fuzz/smoke/*/summary

step "all passed in $((SECONDS - started)) s"

#!/usr/bin/env bash
# The whole test suite, as `make test` (and so CI) runs it:
#   1. the normal build and every test;
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the concurrency tests under ThreadSanitizer;
#   4. a short afl++ run of every fuzz target (fuzz/);
#   2a. (after the normal tests) the web client's browser tests in headless Chromium
#       (tests/browser: puppeteer-core installed from its committed lockfile with npm ci);
#   2b. the API suites again with their exchanges recorded, every answer checked against
#       docs/openapi.yaml, and the description linted (tests/openapi, npm ci as for 2a).
# The build trees stay between runs ($BUILD, $BUILD-asan, $BUILD-tsan, $BUILD-fuzz), so a
# second run rebuilds only what changed. Any failure stops the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
JOBS=${JOBS:-$(nproc)}
FUZZ_SECONDS=${FUZZ_SECONDS:-10}

# What runs under ThreadSanitizer: the binaries to build, and the tests (by name) to run.
TSAN_TARGETS=(tidewren bolt_kv_test bolt_group_commit_test bolt_repositories_test repositories_test
              web_server_test auth_test hash_pool_test import_queue_test period_service_test
              e2e_user_test e2e_period e2e_reliability e2e_edge e2e_multiprocess_test
              web_deferred_test auth_request_test auth_throttle_test session_sweep_test e2e_login_test
              token_service_test token_repository_test e2e_port metrics_test e2e_health_test backup_test e2e_backup_test e2e_stop_test)
TSAN_TESTS='Kv|GroupCommit|Repo|PeriodService|ServerTest|AuthTest|HashPool|ImportQueue|Concurren|CrashSafety|Connections|TwoProcesses|Edge|Deferred|LoginRequest|FullQueue|SessionSweep|Throttle|Login\.|TokenService|PortTest|PortLimits|Metrics|Health\.|BackupScheduler|OnlineBackup|ServerShutdown|GracefulStop'
# The PostgreSQL pool's retries, and a failover under load on a pair of its own.
TSAN_TARGETS+=(postgres_pool_test e2e_failover)
TSAN_TESTS+='|PoolRetry|Failover'

# The end-to-end suites of the API whose recorded answers are checked against docs/openapi.yaml
# (paths under $BUILD/tests): these of tests/e2e, and every suite of tests/e2e_api
# (tests/e2e_api/<name>_test.cc is the binary e2e_<name>).
API_SUITES=(e2e/e2e_user_test e2e/e2e_tokens_test e2e/e2e_login_test)
for source in tests/e2e_api/*_test.cc; do
  stem=$(basename "$source" _test.cc)
  API_SUITES+=("e2e_api/e2e_$stem")
done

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

step "build"
configure "$BUILD"
cmake --build "$BUILD" -j "$JOBS"
step "tests"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"

step "browser tests of the web client (headless Chromium)"
# npm ci only when the lockfile changed since the last install (a copy of it marks that).
if ! cmp -s tests/browser/package-lock.json tests/browser/node_modules/.installed-lock.json; then
  (cd tests/browser && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.installed-lock.json)
fi
(cd tests/browser && BUILD="$BUILD" node --test --test-concurrency=1 .)

step "API description: the API suites' answers against docs/openapi.yaml, and its linter"
# The end-to-end API suites run once more, on both drivers, with every exchange of their
# clients recorded (tests/e2e/recorder.h); each recorded answer must be one the description
# documents (tests/openapi/validate.mjs). ajv and @redocly/cli come from the committed lockfile.
if ! cmp -s tests/openapi/package-lock.json tests/openapi/node_modules/.installed-lock.json; then
  (cd tests/openapi && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.installed-lock.json)
fi
api_record=$(mktemp --suffix=.jsonl)
api_pids=()
for suite in "${API_SUITES[@]}"; do
  for driver in bolt postgres; do
    TIDEWREN_E2E_RECORD="$api_record" TIDEWREN_E2E_DRIVER=$driver "$BUILD/tests/$suite" --gtest_brief=1 &
    api_pids+=($!)
  done
done
api_failed=0
for pid in "${api_pids[@]}"; do wait "$pid" || api_failed=1; done
(( api_failed == 0 )) || { echo "an API suite failed while recording"; exit 1; }
node tests/openapi/validate.mjs "$api_record"
rm -f "$api_record"
node --test tests/openapi/
(cd tests/openapi && REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true npx --no-install redocly lint --config redocly.yaml --format=stylish ../../docs/openapi.yaml)

step "ASan + UBSan build"
configure "$BUILD-asan" "$SAN_FLAGS" -DTIDEWREN_SANITIZE=ON
cmake --build "$BUILD-asan" -j "$JOBS"
step "ASan + UBSan tests"
ctest --test-dir "$BUILD-asan" --output-on-failure -j "$JOBS"

step "TSan build of the concurrency tests"
configure "$BUILD-tsan" "$SAN_FLAGS" -DTIDEWREN_TSAN=ON
cmake --build "$BUILD-tsan" -j "$JOBS" --target "${TSAN_TARGETS[@]}"
step "TSan concurrency tests"
ctest --test-dir "$BUILD-tsan" --output-on-failure -j "$JOBS" -R "$TSAN_TESTS"

step "fuzz targets (afl++, ASan + UBSan)"
configure "$BUILD-fuzz" "$SAN_FLAGS" -DTIDEWREN_FUZZ=ON -DTIDEWREN_FUZZ_SECONDS="$FUZZ_SECONDS"
cmake --build "$BUILD-fuzz" -j "$JOBS" --target fuzz
step "fuzz smoke runs, ${FUZZ_SECONDS} s each"
ctest --test-dir "$BUILD-fuzz" --output-on-failure -j "$JOBS" -L fuzz
cat "$BUILD-fuzz"/fuzz/smoke/*/summary

step "all passed in $((SECONDS - started)) s"

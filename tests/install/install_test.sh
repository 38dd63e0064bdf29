#!/usr/bin/env bash
# Installs the build tree into a temp DESTDIR and checks what lands there: both programs run,
# the unit passes systemd-analyze verify (rendered for the temp root, as it needs the binary
# it starts to exist) and names them, and the installed configuration (moved to a temp store
# and a free port) serves and stops on SIGTERM with status 0.
# usage: install_test.sh BUILD_DIR BINARY CONFIG UNIT   (the last three as installed)
set -euo pipefail
build=$1 binary=$2 config=$3 unit=$4
admin=$(dirname "$binary")/tidewren-admin

tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$tmp/root
DESTDIR=$root cmake --install "$build" >"$tmp/install.log" || fail "cmake --install: $(cat "$tmp/install.log")"

for f in "$binary" "$admin"; do
  [ -x "$root$f" ] || fail "$f is not installed as a program"
done
for f in "$config" "$unit"; do
  [ -f "$root$f" ] || fail "$f is not installed"
done

"$root$binary" --version | grep -q '^tidewren version ' || fail "tidewren --version"
"$root$admin" --help >/dev/null || fail "tidewren-admin --help"

grep -qx "ExecStart=$binary --conf $config" "$root$unit" || fail "the unit does not start $binary with $config"
grep -qx 'ExecReload=/bin/kill -HUP $MAINPID' "$root$unit" || fail "the unit does not reload with SIGHUP"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/install-deps.sh installs it)"
sed -e "s|$binary |$root$binary |" -e "s|$config|$root$config|g" "$root$unit" >"$tmp/tidewren.service"
verify=$(systemd-analyze verify "$tmp/tidewren.service" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify complains: $verify"

# A second install keeps a configuration changed since.
echo "# changed" >>"$root$config"
DESTDIR=$root cmake --install "$build" >"$tmp/install.log" || fail "second cmake --install"
tail -n 1 "$root$config" | grep -qx '# changed' || fail "a second install replaced the configuration"

mkdir "$tmp/state"
sed -e "s|\"/var/lib/tidewren/tidewren.db\"|\"$tmp/state/tidewren.db\"|" -e 's|"127.0.0.1:8080"|"127.0.0.1:0"|' \
  "$root$config" >"$tmp/conf.yaml"
grep -q "$tmp/state/tidewren.db" "$tmp/conf.yaml" || fail "the configuration names no store at /var/lib/tidewren/tidewren.db"
grep -q '"127.0.0.1:0"' "$tmp/conf.yaml" || fail "the configuration does not listen on 127.0.0.1:8080"
"$root$binary" --conf "$tmp/conf.yaml" 2>"$tmp/err" &
pid=$!
for _ in $(seq 100); do
  grep -q 'Starting server on' "$tmp/err" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -q 'Starting server on 127.0.0.1:0' "$tmp/err" || fail "the installed configuration does not start: $(cat "$tmp/err")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status after SIGTERM: $(cat "$tmp/err")"
grep -q 'Server stopped$' "$tmp/err" || fail "no stop line: $(cat "$tmp/err")"
[ -f "$tmp/state/tidewren.db" ] || fail "no store file made"
echo "ok"

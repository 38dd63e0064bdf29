# Shared by the throw-away PostgreSQL scripts (pg-cluster.sh, pg-ha-cluster.sh); sourced, not run.
# Binaries come from PG_BIN (default /usr/lib/postgresql/15/bin). initdb refuses to run as
# root: as root, the servers run as the system user tidewren-test, made when missing.

PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
RUN_AS=tidewren-test
DB=tidewren_test
SUPERUSER=tidewren

# Runs a command as the servers' owner.
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$RUN_AS" -- "$@"
  else
    "$@"
  fi
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# make_owned_dir <name prefix> <marker>: a new private temp dir that the servers' owner owns,
# holding the marker file that `stop` checks for; prints its path.
make_owned_dir() {
  local prefix=$1 marker=$2 made
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$RUN_AS" >/dev/null 2>&1; then
      useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$RUN_AS"
    fi
    made=$(mktemp -d -p /tmp "$prefix-XXXXXX")
    chown "$RUN_AS": "$made"
  else
    made=$(mktemp -d -p "${TMPDIR:-/tmp}" "$prefix-XXXXXX")
  fi
  chmod 700 "$made"
  touch "$made/$marker"
  echo "$made"
}

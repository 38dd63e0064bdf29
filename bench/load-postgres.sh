#!/usr/bin/env bash
# bench/load.sh against the PostgreSQL driver: starts a throw-away cluster with PostgreSQL's
# durable defaults (fsync and synchronous commit on, as the embedded store syncs every
# commit), runs the same scenarios with `database.driver: postgres`, and stops the cluster.
# The LMDB and nginx rows of the table are the same as in bench/load.sh; the service rows
# are the PostgreSQL figures. Takes the same environment as bench/load.sh.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
"$ROOT/scripts/install-deps.sh" --bench >&2

cluster=$(PG_CLUSTER_DURABLE=1 "$ROOT/scripts/pg-cluster.sh" start)
eval "$cluster"
trap '"$ROOT/scripts/pg-cluster.sh" stop "$TIDEWREN_PG_DIR"' EXIT

# The same script, with the configuration it writes pointed at the cluster.
script=$(sed -e 's|^  driver: "bolt"$|  driver: "postgres"|' \
             -e 's|^  path: "\$WORK/tidewren.db"$|  path: "'"$TIDEWREN_TEST_PG"'"|' "$ROOT/bench/load.sh")
if ! grep -q '^  driver: "postgres"$' <<<"$script" || grep -q 'tidewren.db"$' <<<"$script"; then
  echo "bench/load.sh no longer writes its configuration as this script expects" >&2
  exit 1
fi
bash -c "$script" "$ROOT/bench/load.sh"

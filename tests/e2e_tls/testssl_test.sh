#!/usr/bin/env bash
# Runs Debian's testssl.sh against the TLS listener of the built server (a throw-away
# certificate of the key kind given) and fails on any finding of severity MEDIUM or higher:
# protocols, cipher categories, forward secrecy, server preferences, renegotiation,
# compression (CRIME) and the HTTP headers of "/" (the web client's page, with HSTS set).
#   testssl_test.sh <tidewren binary> <ec|rsa>
# Exits 77 (skipped) when testssl is not installed.
set -euo pipefail

binary=$1
kind=${2:-ec}
command -v testssl >/dev/null 2>&1 || { echo "testssl is not installed (scripts/install-deps.sh)"; exit 77; }

dir=$(mktemp -d)
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT

if [[ $kind == rsa ]]; then newkey=(-newkey rsa:2048); else newkey=(-newkey ec -pkeyopt ec_paramgen_curve:P-256); fi
openssl req -x509 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  "${newkey[@]}" -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null

cat >"$dir/tidewren.yaml" <<YAML
database:
  driver: bolt
  path: "$dir/store"
server:
  listen: "127.0.0.1:0"
  port_file: "$dir/ports"
  ui: true
  tls:
    cert_file: "$dir/cert.pem"
    key_file: "$dir/key.pem"
    hsts: 8760h
YAML
"$binary" -c "$dir/tidewren.yaml" 2>"$dir/server.log" &
server_pid=$!
for _ in $(seq 200); do [[ -s "$dir/ports" ]] && break; sleep 0.05; done
port=$(awk '$1 == "listen:" {print $2}' "$dir/ports" 2>/dev/null || true)
[[ -n "$port" ]] || { echo "the server did not start:"; cat "$dir/server.log"; exit 1; }

status=0
testssl --quiet --color 0 --warnings batch --nodns min --protocols --std --fs --server-preference \
  --renegotiation --crime --headers --jsonfile "$dir/findings.json" "127.0.0.1:$port" || status=$?
if (( status != 0 )) && [[ ! -s "$dir/findings.json" ]]; then echo "testssl failed ($status)"; exit 1; fi

# testssl's JSON has one field a line: "id", then "severity", then "finding" for each object.
awk -F'"' '
  $2 == "id" { id = $4 }
  $2 == "severity" { severity = $4; count[severity]++ }
  $2 == "finding" && severity ~ /^(MEDIUM|HIGH|CRITICAL)$/ { print severity ": " id ": " $4; bad++ }
  END {
    line = "testssl findings by severity:"
    for (s in count) line = line " " s " " count[s]
    print line
    exit bad > 0
  }' "$dir/findings.json"

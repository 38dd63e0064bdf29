#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: apt-get update runs only when some package is missing.
#   --bench  also installs what bench/load.sh needs (wrk, nginx-light for the ceiling, python3 for seeding).
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  libboost-dev
  nlohmann-json3-dev
  libyaml-cpp-dev
  liblmdb-dev
  libjemalloc-dev
  libcrypt-dev
  libssl-dev
  zlib1g-dev libbrotli-dev
  libpq-dev postgresql
  libgtest-dev libgmock-dev
  libbenchmark-dev
  curl tzdata
  afl++
  brotli
  chromium nodejs
  systemd
)
# npm comes with some builds of Node.js (those not from Debian, which conflict with Debian's
# npm package); Debian's own nodejs needs the npm package beside it.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(npm); fi

# Extra groups, installed only when asked for.
BENCH_PACKAGES=(wrk nginx-light python3)
for arg in "$@"; do
  case "$arg" in
    --bench) PACKAGES+=("${BENCH_PACKAGES[@]}") ;;
    *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -y -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

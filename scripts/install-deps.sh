#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs. Costs nothing when they are there.
#
#   install-deps.sh        what building and running the programs need (./run.sh)
#   install-deps.sh test   that, and what the tests, benchmarks and fuzzers need (./test.sh)
set -euo pipefail

# Building and running: the compiler, Qt 6, libmosquitto, and qd72hub's store (libsqlite3,
# libpq).
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-serialport-dev qt6-translations-l10n qt6-charts-dev libqt6opengl6-dev
  qt6-httpserver-dev qt6-websockets-dev
  libmosquitto-dev libsqlite3-dev libpq-dev
  fonts-dejavu-core
)

# Tests only: GoogleTest and Benchmark, clang for the fuzzers, Xvfb for window screenshots,
# a real Mosquitto broker and its clients, openssl for test certificates, dpkg-dev for the
# package test, Chromium for the web page's tests, PostgreSQL 15 for the hub's tests
# (a throw-away cluster made with initdb/pg_ctl).
if [ "${1:-}" = test ]; then
  packages+=(
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth
    mosquitto mosquitto-clients openssl
    dpkg-dev
    chromium
    postgresql-15
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing ${#missing[@]} Debian packages (a minute or two on a fresh machine): ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"

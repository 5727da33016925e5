#!/usr/bin/env bash
# Fuzzes the frame parser for the given number of seconds (default 30) on the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* "$work"/
# 128 kB inputs cover the 100 kB lines a broken link can deliver; rss_limit catches growth.
./build/fuzz/fuzz_parser "$work" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=512 \
  -timeout=10 -print_final_stats=1 2>&1 | tail -n 12

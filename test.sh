#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and
# sanitizers, runs every test, then fuzzes each reader for a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh test

jobs=$(nproc)
cmake --preset test
cmake --build --preset test -j "$jobs"
# What ./run.sh builds (optimised, several sources per compilation): it must build too.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --preset test -j "$jobs"

./scripts/fuzz.sh "${QD72_FUZZ_SECONDS:-40}"
echo "All tests passed."

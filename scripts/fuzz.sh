#!/usr/bin/env bash
# Fuzzes every reader of outside bytes, each on its seed corpus (fuzz/corpus/<name>/), for an
# equal share of the given number of seconds (default 30, at least 1 s each). Every target
# runs even when an earlier one fails; the exit code is non-zero when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
# name and largest input: 128 kB frames cover the 100 kB lines a broken link can deliver;
# measurement files get lines past the 64 kB limit; sensor files lines past 4 kB; the hub's
# messages past the 256 kB it takes.
targets=(parser:131072 ustawienia:4096 czujnik:16384 avd:262144 hub:300000)
share=$(( seconds / ${#targets[@]} ))
(( share >= 1 )) || share=1
CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for t in "${targets[@]}"; do
  name=${t%%:*}
  mkdir -p "$work/$name"
  cp fuzz/corpus/"$name"/* "$work/$name"/
  echo "== fuzz_$name: ${share} s"
  # rss_limit catches growth; findings are written into the work folder's artifacts.
  if ! ./build/fuzz/fuzz_"$name" "$work/$name" -max_total_time="$share" -max_len="${t#*:}" -rss_limit_mb=512 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$work/" >"$work/$name.log" 2>&1; then
    failed+=("$name")
    mkdir -p build/fuzz/artifacts
    cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* build/fuzz/artifacts/ 2>/dev/null || true
  fi
  tail -n 12 "$work/$name.log"
done
if (( ${#failed[@]} )); then
  echo "failed: ${failed[*]} (inputs in build/fuzz/artifacts)" >&2
  exit 1
fi

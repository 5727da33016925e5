#!/usr/bin/env bash
# ./run.sh as a user calls it: a folder named on the command line is always the real
# program, never the demo, and the demo refuses a folder it did not make.
#   run_demo_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
zrodla=$1
export QD72_BIN_DIR=$2
unset DISPLAY WAYLAND_DISPLAY
praca=$(mktemp -d)
trap 'rm -rf "$praca"' EXIT
blad() { echo "FAIL: $*" >&2; exit 1; }

# 1. The user's folder, with settings of its own (server off, so nothing is bound).
folder=$praca/pomiary
mkdir -p "$folder"
printf 'com7\r\n%s\r\n8011\r\nmoje.avd\r\n00:01:00\r\n\r\n1\r\n100\r\n\r\nOla\r\n\r\ntrue\r\n' "$folder" >"$folder/qd72progconfig.txt"
"$zrodla/run.sh" "$folder" >"$praca/wyjscie" 2>&1 &
pid=$!
# The program is up once it says where it works; then it is stopped as a user would.
for _ in $(seq 100); do grep -q "Working folder" "$praca/wyjscie" && break; sleep 0.1; done
grep -q "Working folder: $folder" "$praca/wyjscie" || blad "not the program in $folder: $(cat "$praca/wyjscie")"
sleep 1
kill -TERM "$pid"
wait "$pid" || true
head -n 1 "$folder/qd72progconfig.txt" | grep -q '^com7' || blad "the settings' port was rewritten: $(head -n 1 "$folder/qd72progconfig.txt")"
sed -n 3p "$folder/qd72progconfig.txt" | grep -q '^8011' || blad "the settings' TCP port was rewritten"
[ ! -e "$folder/.qd72-demo" ] || blad "the demo ran in the user's folder"
[ ! -e "$folder/pomiary.avd" ] || blad "simulated records in the user's folder"
[ ! -e "$folder/sensors" ] || blad "example sensors copied into the user's folder"

# 2. --demo with a folder the demo did not make: refused, untouched.
cudzy=$praca/cudzy
mkdir -p "$cudzy"
echo x >"$cudzy/plik.txt"
if "$zrodla/run.sh" --demo "$cudzy" >"$praca/wyjscie2" 2>&1; then blad "the demo took a folder it did not make"; fi
[ "$(ls -A "$cudzy")" = "plik.txt" ] || blad "the demo wrote into a folder it did not make: $(ls -A "$cudzy")"
echo "run.sh: the user's folder is the program's, the demo keeps to its own"

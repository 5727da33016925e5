#!/usr/bin/env bash
# The demo: the simulated logger on a pseudo-terminal, and the program in a demo folder
# with its own settings file and sensors, pointed at it.
#   demo.sh BIN_DIR FOLDER HAS_DISPLAY(1/0)
# The demo rewrites the folder's settings and appends simulated records: it runs only in
# a folder it made itself (marked by the file .qd72-demo), never in an operator's folder.
set -euo pipefail
bin=$1
folder=$2
ekran=$3
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -e "$folder" ] && [ ! -e "$folder/.qd72-demo" ]; then
  echo "The demo runs only in a folder of its own, and $folder was not made by it." >&2
  echo "Name a new folder (./run.sh --demo NEW_FOLDER), or run the program there: ./run.sh $folder" >&2
  exit 2
fi
mkdir -p "$folder"
touch "$folder/.qd72-demo"
folder=$(cd "$folder" && pwd)
[ -d "$folder/sensors" ] || cp -r "$here/examples/sensors" "$folder/sensors"

# The WiFi side needs a free TCP port: 8011, or the next free one.
port=8011
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done

sim_opts=(--name QD72L4N7608 --channels 7 --base "21.5,1.02,45.0,0.10,-0.05,0.02,0.0100"
          --drift 0.0005 --noise 0.0005 --period 00:00:02 --host 127.0.0.1 --tcp-port "$port")
[ "$ekran" = 1 ] || sim_opts+=(--wifi)   # without a window nobody clicks: send over WiFi at once

log="$folder/qd72sim.log"
"$bin/qd72sim" "${sim_opts[@]}" >"$log" 2>&1 &
sim=$!
prog=""
sprzatanie() {
  [ -n "$prog" ] && kill "$prog" 2>/dev/null || true
  kill "$sim" 2>/dev/null || true
}
trap sprzatanie EXIT INT TERM

for _ in $(seq 100); do
  tty=$(head -n 1 "$log" 2>/dev/null || true)
  [ -n "$tty" ] && break
  sleep 0.1
done
[ -n "$tty" ] || { echo "qd72sim did not start; see $log" >&2; exit 1; }

# Settings: keep the operator's, but point the port and the TCP server at this demo.
# The program's own tool writes them, so they are exactly what the window reads.
if [ ! -f "$folder/qd72progconfig.txt" ]; then
  "$bin/qd72rec" --folder "$folder" --set "port=$tty" --set "tcp-port=$port" --set period=00:00:05 \
    --set user=Demo --set server=yes --set lock-zeroing=no
else
  "$bin/qd72rec" --folder "$folder" --set "port=$tty" --set "tcp-port=$port" --set server=yes
fi

echo "Demo folder:       $folder"
echo "Simulated logger:  $tty (log: $log), WiFi frames to 127.0.0.1:$port"
echo "Measurement file:  $folder/pomiary.avd"
cd "$folder"
if [ "$ekran" = 1 ]; then
  echo "In the window: \"Przełącz na USB\", then \"Pomiar.\" or \"Start pomiarów.\";"
  echo "\"Przełącz na WIFI.\" makes the logger send over WiFi."
  "$bin/qd72"
  exit 0
fi

sekundy=${QD72_DEMO_SECONDS:-30}
echo "No display: the program runs offscreen and the logger sends over WiFi; records as they are written"
echo "(for ${sekundy} s; QD72_DEMO_SECONDS=0 runs until Ctrl-C):"
QT_QPA_PLATFORM=offscreen "$bin/qd72" >"$folder/qd72.log" 2>&1 &
prog=$!
touch pomiary.avd
if [ "$sekundy" = 0 ]; then
  tail -n 0 -f pomiary.avd
else
  timeout "$sekundy" tail -n 0 -f pomiary.avd || true
fi
echo "$(wc -l <pomiary.avd) records in $folder/pomiary.avd"

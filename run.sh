#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#
#   ./run.sh [FOLDER]          with a logger on USB: the program in FOLDER (default ~/qd72)
#   ./run.sh --demo [FOLDER]   with the simulated logger (default when no USB logger is found)
#   ./run.sh --no-demo [FOLDER]
#
# Settings, the sensors folder ("sensors") and the measurement files live in FOLDER.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

tryb=auto
folder=""
for a in "$@"; do
  case "$a" in
    --demo) tryb=demo ;;
    --no-demo) tryb=real ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) folder=$a ;;
  esac
done

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQD72_TESTS=OFF >/dev/null
cmake --build "$here/build/release" --target qd72 qd72sim qd72rec
bin="$here/build/release/bin"

if [ "$tryb" = auto ]; then
  if compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; then tryb=real; else tryb=demo; fi
fi

ekran=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then ekran=0; fi

if [ "$tryb" = real ]; then
  folder=${folder:-$HOME/qd72}
  mkdir -p "$folder"
  echo "Working folder: $folder (settings qd72progconfig.txt, sensors/, measurement files)"
  cd "$folder"
  if [ "$ekran" = 0 ]; then
    echo "No display found: running without a window (QT_QPA_PLATFORM=offscreen); Ctrl-C stops."
    export QT_QPA_PLATFORM=offscreen
  fi
  exec "$bin/qd72"
fi

exec "$here/scripts/demo.sh" "$bin" "${folder:-$here/.demo}" "$ekran"

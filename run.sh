#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
#
#   ./run.sh [FOLDER]          the program in FOLDER (default ~/qd72); without a folder and
#                              without a logger on USB, the demo instead
#   ./run.sh --demo [FOLDER]   the demo with the simulated logger, in a folder of its own
#                              (default .demo/ in this checkout; a folder it did not make is refused)
#   ./run.sh --no-demo         the program in ~/qd72 even without a logger on USB
#
# Settings, the sensors folder ("sensors") and the measurement files live in FOLDER. The demo
# never runs in a folder it did not make: a folder named without --demo is always the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

tryb=auto
folder=""
for a in "$@"; do
  case "$a" in
    --demo) tryb=demo ;;
    --no-demo) tryb=real ;;
    -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
    *) folder=$a ;;
  esac
done

# QD72_BIN_DIR: programs already built (the tests of this script); otherwise build them.
bin=${QD72_BIN_DIR:-}
if [ -z "$bin" ]; then
  "$here/scripts/install-deps.sh"
  if [ ! -x "$here/build/release/bin/qd72" ]; then
    echo "Building qd72, qd72rec, qd72sim and qd72hub into build/release/ (the first build takes about" \
         "a minute or two on two cores; later ones only rebuild what changed)..."
  fi
  (cd "$here" && cmake --preset release >/dev/null && cmake --build --preset release)
  bin="$here/build/release/bin"
fi

if [ "$tryb" = auto ]; then
  if [ -n "$folder" ] || compgen -G "/dev/ttyUSB*" >/dev/null || compgen -G "/dev/ttyACM*" >/dev/null; then
    tryb=real
  else
    tryb=demo
  fi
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

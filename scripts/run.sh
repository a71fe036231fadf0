#!/usr/bin/env bash
# Installs what the program needs, builds it, lays out an installation folder
# when there is none and starts the program on it.
#
#   bash scripts/run.sh [FOLDER]      (default: installation/ in this checkout)
#
# With a display the program runs as usual. Without one it runs on a virtual
# display (Xvfb): the script waits until the main window is up, saves a
# screenshot of the screen as FOLDER/screenshot.png, says where, and ends the
# program again.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
FOLDER=${1:-$ROOT/installation}
WAIT_SECONDS=${QUORVEL_SCREENSHOT_WAIT:-9}

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

if [ ! -f "$FOLDER/quorvel.key" ]; then
  echo "Creating an installation in $FOLDER"
  build/quorvel_install --executable build/quorvel "$FOLDER"
else
  # An existing installation keeps its data; it gets the program just built.
  install -m 0755 build/quorvel "$FOLDER/quorvel.new"
  mv -f "$FOLDER/quorvel.new" "$FOLDER/quorvel"
fi

if [ -n "${DISPLAY:-}" ]; then
  exec "$FOLDER/quorvel"
fi

# No display: a virtual one on the first free display number.
display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
Xvfb ":${display}" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
program_pid=""
cleanup() {
  if [ -n "$program_pid" ]; then
    # The program ends as its Exit command does (notes, choices and the
    # Logout record saved) while its display is still there; after five
    # seconds it is stopped.
    kill "$program_pid" 2>/dev/null || true
    (sleep 5; kill -KILL "$program_pid" 2>/dev/null) &
    watchdog=$!
    wait "$program_pid" 2>/dev/null || true
    kill "$watchdog" 2>/dev/null || true
  fi
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done

export DISPLAY=":${display}"
"$FOLDER/quorvel" &
program_pid=$!
# The splash stays three seconds; the start-up follows. Message 54 of the
# first start shows about two seconds after the window.
sleep "$WAIT_SECONDS"
if ! kill -0 "$program_pid" 2>/dev/null; then
  echo "The program ended before the screenshot was taken." >&2
  exit 1
fi
# The main window by its caption ("Quorvel", "^Quorvel" for an administrator).
window=$(xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "\(\^\{0,1\}Quorvel\)".*/\1 \2/p' | head -n 1)
shot="$FOLDER/screenshot.png"
if [ -n "$window" ]; then
  echo "Main window ${window%% *} with the caption \"${window#* }\""
  # The screen area of the window, with any message box in front of it.
  geometry=$(xwininfo -id "${window%% *}" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{printf "%dx%d+%d+%d", w, h, x, y}')
  import -display "$DISPLAY" -window root -crop "$geometry" +repage "$shot"
else
  echo "No window with the caption Quorvel was found; the whole screen is saved." >&2
  import -display "$DISPLAY" -window root "$shot"
fi
echo "Screenshot of the main window: $shot"
